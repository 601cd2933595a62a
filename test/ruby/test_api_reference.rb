# The API reference (docs/API.md) against the loaded extension: every module
# function, class method, instance method and constant the extension
# registers must be documented, and everything documented must exist.
# Methods are documented as `### Kelvane.name`, `### Shape.name` or
# `### Shape#name` headings (several names per heading, comma-separated);
# classes and modules inside Kelvane as `### Kelvane::Image.name` or
# `### Kelvane::Image#name`; constants as `Kelvane::NAME`, `Sprite::NAME` or
# `Kelvane::Image::NAME` in the first cell of a table row.
require "kelvane_test_helper"
require "kelvane"

class TestApiReference < Minitest::Test
  DOC = File.join(KelvaneTestHelper::ROOT, "docs", "API.md")
  OWNER = /Kelvane(?:::[A-Z][A-Za-z0-9]*)*|Shape|Sprite/
  NAME = /\A(#{OWNER})(\.|#)([a-z_][a-z0-9_]*[?!=]?)\z/
  CONSTANT = /(?:Kelvane(?:::[A-Z][A-Za-z0-9]*)*|Sprite)::[A-Z][A-Z0-9_]*/

  # The classes and modules the extension defines inside Kelvane, apart from
  # the top-level Shape and Sprite (which may also be reachable from there).
  def nested_classes
    Kelvane.constants(false).map { |c| Kelvane.const_get(c) }.grep(Module).reject { |m| [Shape, Sprite].include?(m) }
  end

  def doc_lines
    @doc_lines ||= File.readlines(DOC, chomp: true)
  end

  def documented_methods
    names = []
    doc_lines.grep(/\A### /).each do |heading|
      heading.delete_prefix("### ").split(/,\s*/).each do |name|
        # A heading that names no method (a section such as "Collisions").
        next unless name.include?(".") || name.include?("#")
        assert_match NAME, name, "malformed method heading #{heading.inspect}"
        names << name
      end
    end
    names
  end

  def documented_constants
    doc_lines.filter_map { |line| line[/\A\|\s*`(#{CONSTANT})`\s*\|/, 1] }
  end

  def registered_methods
    names = Kelvane.singleton_methods(false).map { |m| "Kelvane.#{m}" }
    ([Shape, Sprite] + nested_classes).each do |cls|
      names += cls.singleton_methods(false).map { |m| "#{cls}.#{m}" }
      names += cls.public_instance_methods(false).map { |m| "#{cls}##{m}" }
    end
    names
  end

  def registered_constants
    values = Kelvane.constants(false).reject { |c| Kelvane.const_get(c).is_a?(Module) }.map { |c| "Kelvane::#{c}" }
    values += Sprite.constants(false).map { |c| "Sprite::#{c}" }
    nested_classes.each { |cls| values += cls.constants(false).reject { |c| cls.const_get(c).is_a?(Module) }.map { |c| "#{cls}::#{c}" } }
    values
  end

  def assert_same_names(registered, documented, what)
    dups = documented.tally.select { |_, n| n > 1 }.keys
    assert_empty dups, "#{what} documented more than once"
    assert_empty registered - documented, "#{what} the extension registers but docs/API.md does not document"
    assert_empty documented - registered, "#{what} docs/API.md documents but the extension does not register"
  end

  def test_every_registered_method_is_documented_and_nothing_else
    registered = registered_methods
    # The names the extension is known to register: guards against a load
    # that silently registered nothing and an empty document matching it.
    %w[Kelvane.start Kelvane.read_event Shape.rect Shape#move Sprite.create Sprite#frame=].each do |name|
      assert_includes registered, name
    end
    assert_same_names(registered.sort, documented_methods.sort, "methods")
  end

  def test_every_constant_is_documented_with_its_value
    assert_same_names(registered_constants.sort, documented_constants.sort, "constants")
    doc_lines.each do |line|
      name, value = line.match(/\A\|\s*`(#{CONSTANT})`\s*\|\s*(-?\d+)\s*\|/)&.captures
      next unless name
      assert_equal Integer(value), Object.const_get(name), "value of #{name} in docs/API.md"
    end
  end

  # Every class and module inside Kelvane (the exception classes and
  # Kelvane::Error included, which have no methods of their own) is named in
  # docs/API.md.
  def test_every_nested_class_and_module_is_named
    text = doc_lines.join("\n")
    missing = nested_classes.map(&:name).reject { |name| text.include?("`#{name}`") }
    assert_empty missing, "classes and modules docs/API.md never names"
    assert_includes nested_classes, Kelvane::Error
  end

  # Every internal link of the document names a heading that exists.
  def test_internal_links_resolve
    anchors = Hash.new(0)
    slugs = doc_lines.grep(/\A#+ /).map do |h|
      slug = h.sub(/\A#+ /, "").downcase.gsub(/[^a-z0-9 _-]/, "").tr(" ", "-")
      n = anchors[slug]
      anchors[slug] += 1
      n.zero? ? slug : "#{slug}-#{n}"
    end
    links = doc_lines.join("\n").scan(/\]\(#([^)]+)\)/).flatten.uniq
    assert_empty links - slugs, "links to missing headings"
  end
end
