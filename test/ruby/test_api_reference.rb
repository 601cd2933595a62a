# The API reference (docs/API.md) against the loaded extension: every module
# function, class method, instance method and constant the extension
# registers must be documented, and everything documented must exist.
# Methods are documented as `#### Kelvane.name`, `#### Shape.name` or
# `#### Shape#name` headings (several names per heading, comma-separated);
# classes and modules inside Kelvane as `#### Kelvane::Image.name` or
# `#### Kelvane::Image#name`; constants as `Kelvane::NAME`, `Sprite::NAME` or
# `Kelvane::Image::NAME` in the first cell of a table row. The document's
# contents list and index must reach every heading and every registered name
# (scripts/api_reference_index.rb rewrites both).
#
# The same names hold sig/kelvane.rbs (the RBS signatures, read with the rbs
# library) and the RDoc documentation `gem install` builds for ri (read with
# RDoc's own parser from lib/kelvane/reference.rb and lib/kelvane.rb): each
# registered name has a signature and a documented entry, and neither names
# anything the engine does not have.
require "kelvane_test_helper"
require "kelvane"
require "rdoc"
begin
  require "rbs"
rescue LoadError
  # Ruby without its bundled rbs gem: the signature test says it skipped.
end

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

  # The headings outside code blocks (a "# comment" in an example is none),
  # each with the anchor GitHub gives it: lower case, punctuation dropped,
  # spaces as hyphens, "-1", "-2", ... for a repeated heading.
  def headings
    @headings ||= begin
      seen = Hash.new(0)
      fence = false
      doc_lines.each_with_index.filter_map do |line, number|
        fence = !fence if line.match?(/\A\s*```/)
        next if fence || !line.match?(/\A#+ /)

        title = line.sub(/\A#+ /, "")
        slug = title.downcase.gsub(/[^a-z0-9 _-]/, "").tr(" ", "-")
        n = seen[slug]
        seen[slug] += 1
        { level: line[/\A#+/].size, title: title, anchor: n.zero? ? slug : "#{slug}-#{n}", line: number }
      end
    end
  end

  # The lines of the chapter (## heading) named title, without its heading.
  def chapter(title)
    start = headings.find { |h| h[:level] == 2 && h[:title] == title }
    refute_nil start, "docs/API.md has no chapter #{title.inspect}"
    stop = headings.find { |h| h[:level] <= 2 && h[:line] > start[:line] }
    doc_lines[(start[:line] + 1)...(stop ? stop[:line] : doc_lines.size)]
  end

  # [text, anchor] of every internal link in the given lines.
  def links(lines)
    lines.join("\n").scan(/\[([^\]]+)\]\(#([^)]+)\)/)
  end

  def documented_methods
    names = []
    headings.select { |h| h[:level] >= 3 }.each do |h|
      heading = h[:title]
      heading.split(/,\s*/).each do |name|
        # A heading that names no method (a section such as "Collisions").
        next unless name.include?(".") || name.include?("#")
        assert_match NAME, name, "malformed method heading #{heading.inspect}"
        assert_equal 4, h[:level], "method heading #{heading.inspect} is no #### heading under a ### topic"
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

  # Whether a method or constant name (as the reference writes it) exists,
  # inherited ones included: `Kelvane::Sound.new` is Class#new.
  def exists?(name)
    if (m = name.match(NAME))
      owner = Object.const_get(m[1])
      m[2] == "." ? owner.respond_to?(m[3]) : owner.public_method_defined?(m[3])
    else
      owner, _, const = name.rpartition("::")
      Object.const_get(owner).const_defined?(const, false)
    end
  end

  RDOC_FILES = %w[lib/kelvane.rb lib/kelvane/reference.rb].map { |f| File.join(KelvaneTestHelper::ROOT, f) }
  SIGNATURES = File.join(KelvaneTestHelper::ROOT, "sig", "kelvane.rbs")

  # What RDoc makes of the documentation files: { "Kelvane.start" => method
  # or constant object }, every entry with the comment ri will show.
  def rdoc_entries
    store = RDoc::Store.new
    options = RDoc::Options.new
    options.quiet = true
    stats = RDoc::Stats.new(store, RDOC_FILES.size, 0)
    RDOC_FILES.each do |path|
      RDoc::Parser::Ruby.new(store.add_file(path), path, File.read(path), options, stats).scan
    end
    store.complete(:public)
    entries = {}
    store.all_classes_and_modules.each do |cm|
      cm.method_list.each { |m| entries["#{cm.full_name}#{m.singleton ? '.' : '#'}#{m.name}"] = m }
      cm.constants.each { |c| entries["#{cm.full_name}::#{c.name}"] = c }
    end
    entries
  end

  # The names sig/kelvane.rbs declares, in the reference's notation.
  def rbs_names
    parsed = RBS::Parser.parse_signature(File.read(SIGNATURES))
    decls = parsed.is_a?(Array) && parsed.size == 3 && parsed[2].is_a?(Array) ? parsed[2] : parsed
    names = []
    walk = lambda do |decl, prefix|
      case decl
      when RBS::AST::Declarations::Class, RBS::AST::Declarations::Module
        owner = "#{prefix}#{decl.name.to_s.delete_prefix('::')}"
        decl.members.each { |member| walk.call(member, "#{owner}::") }
      when RBS::AST::Declarations::Constant
        names << "#{prefix}#{decl.name}"
      when RBS::AST::Members::MethodDefinition
        owner = prefix.delete_suffix("::")
        if decl.name == :initialize
          names << "#{owner}.new"
        else
          names << "#{owner}.#{decl.name}" if %i[singleton singleton_instance].include?(decl.kind)
          names << "#{owner}##{decl.name}" if %i[instance singleton_instance].include?(decl.kind)
        end
      end
    end
    decls.each { |decl| walk.call(decl, "") }
    names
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

  def test_every_name_has_an_rbs_signature_and_nothing_else
    skip "the rbs library is not installed" unless defined?(RBS::Parser)
    names = rbs_names
    assert_includes names, "Kelvane.start"
    dups = names.tally.select { |_, n| n > 1 }.keys
    assert_empty dups, "names declared more than once in sig/kelvane.rbs"
    assert_empty registered_methods - names, "methods without a signature in sig/kelvane.rbs"
    assert_empty registered_constants.map { |c| c.sub(/\ASprite::/, "Sprite::") } - names, "constants without a signature in sig/kelvane.rbs"
    assert_empty names.reject { |n| exists?(n) }, "signatures in sig/kelvane.rbs of names the engine does not have"

    # The file is valid RBS as a whole, as `rbs validate` checks it: every
    # type it names resolves, against Ruby's core signatures.
    loader = RBS::EnvironmentLoader.new
    loader.add(path: Pathname(SIGNATURES))
    env = RBS::Environment.from_loader(loader).resolve_type_names
    builder = RBS::DefinitionBuilder.new(env: env)
    validator = RBS::Validator.new(env: env, resolver: RBS::TypeNameResolver.from_env(env))
    ours = env.class_decls.keys.select { |t| t.to_s.match?(/\A::(Kelvane|Shape\z|Sprite\z)/) }
    assert_operator ours.size, :>=, 3
    ours.each do |type_name|
      builder.build_instance(type_name).each_type { |t| validator.validate_type(t, context: [RBS::Namespace.root]) }
      builder.build_singleton(type_name).each_type { |t| validator.validate_type(t, context: [RBS::Namespace.root]) }
    end
    env.constant_decls.each_value { |c| validator.validate_type(c.decl.type, context: c.context) }
  end

  def test_every_name_has_rdoc_documentation_and_nothing_else
    entries = rdoc_entries
    names = entries.keys
    assert_includes names, "Kelvane.start"
    assert_empty registered_methods - names, "methods lib/kelvane/reference.rb does not document (ruby -Ilib scripts/generate_reference.rb makes it from docs/API.md)"
    assert_empty registered_constants - names, "constants lib/kelvane/reference.rb does not document (ruby -Ilib scripts/generate_reference.rb makes it from docs/API.md)"
    assert_empty names.reject { |n| exists?(n) }, "RDoc entries of names the engine does not have"
    entries.each do |name, entry|
      refute_empty entry.comment.to_s.strip, "#{name}: RDoc shows no description"
      if entry.is_a?(RDoc::AnyMethod)
        method = name[/[.#](.*)\z/, 1]
        assert entry.call_seq.to_s.lines.any? { |l| l.include?(method.delete_suffix("=")) },
               "#{name}: its call-seq #{entry.call_seq.inspect} does not show the method"
      else
        assert_equal Object.const_get(name), eval(entry.value), "value of #{name} in lib/kelvane/reference.rb" # rubocop:disable Security/Eval
      end
    end
  end

  # The reference is documentation only: loading it by mistake defines and
  # redefines nothing.
  def test_the_rdoc_reference_does_nothing_when_loaded
    assert_silent { load RDOC_FILES.last }
    assert_equal 10, Kelvane::EVENT_TIMER
  end

  # Every internal link of the document names a heading that exists, and a
  # link that names a method leads to the heading documenting it.
  def test_internal_links_resolve
    by_anchor = headings.to_h { |h| [h[:anchor], h] }
    all = links(doc_lines)
    assert_empty all.map(&:last).uniq - by_anchor.keys, "links to missing headings"
    misdirected = all.filter_map do |text, anchor|
      name = text.delete("`")
      next unless name.match?(NAME) && by_anchor[anchor]
      "[#{text}](##{anchor})" unless by_anchor[anchor][:title].split(/,\s*/).include?(name)
    end
    assert_empty misdirected.uniq, "links that name a method but lead to another heading"
  end

  def test_contents_reach_every_chapter_and_section
    listed = links(chapter("Contents")).map(&:last)
    sections = headings.reject { |h| h[:level] == 1 || (h[:level] == 2 && %w[Contents Index].include?(h[:title])) }
    assert_empty sections.map { |h| h[:anchor] } - listed, "headings the contents of docs/API.md do not list (ruby scripts/api_reference_index.rb rewrites them)"
    assert_equal sections.map { |h| h[:anchor] }, listed, "the contents list the headings in another order than the document"
  end

  # The index names every registered method and constant, each linked to the
  # heading whose section documents it, in alphabetical order of the names
  # without their module or class.
  def test_index_names_every_registered_name_at_its_section
    index = links(chapter("Index")).map { |text, anchor| [text.delete("`"), anchor] }
    indexed = index.group_by(&:first).transform_values { |pairs| pairs.map(&:last) }
    by_anchor = headings.to_h { |h| [h[:anchor], h] }
    missing = (registered_methods + registered_constants).reject { |name| indexed.key?(name) }
    assert_empty missing.sort, "registered names the index of docs/API.md leaves out (ruby scripts/api_reference_index.rb rewrites it)"

    registered_methods.each do |name|
      indexed[name].each do |anchor|
        assert_includes by_anchor.fetch(anchor)[:title].split(/,\s*/), name, "index entry of #{name} leads elsewhere"
      end
    end
    registered_constants.each do |name|
      indexed[name].each do |anchor|
        heading = by_anchor.fetch(anchor)
        stop = headings.find { |h| h[:line] > heading[:line] }
        rows = doc_lines[heading[:line]...(stop ? stop[:line] : doc_lines.size)]
        assert rows.any? { |line| line.match?(/\A\|\s*`#{Regexp.escape(name)}`\s*\|/) }, "index entry of #{name} leads to a section without it"
      end
    end

    keys = index.map { |name, _| name.split(/::|\.|#/).last.downcase }
    assert_equal keys.sort, keys, "the index is not in alphabetical order"
  end
end
