# Writes lib/kelvane/reference.rb, the RDoc form of docs/API.md that
# `gem install` turns into ri pages: one entry per method the loaded engine
# registers (its call-seq and the first paragraph of its API.md section) and
# one per constant (its value and its meaning from API.md's tables).
# Run it after changing docs/API.md or adding a name:
#   ruby -Ilib scripts/generate_reference.rb
# test/ruby/test_api_reference.rb then checks every name has its entry.
require "kelvane"

module ReferenceGenerator
  ROOT = File.expand_path("..", __dir__)
  OUTPUT = File.join(ROOT, "lib/kelvane/reference.rb")

  # Call-seqs for sections whose signature line does not split into one per
  # name, or is a sentence rather than a signature. With `true`, the
  # signature line itself opens the description (it is the description).
  CALL_SEQS = {
    "Shape#dst_blend=" => [["shape.dst_blend = factor -> true"]],
    "Shape#pos_y" => [["shape.pos_y -> Float"]], "Shape#pos_z" => [["shape.pos_z -> Float"]],
    "Shape#pos_y=" => [["shape.pos_y = value -> nil"]], "Shape#pos_z=" => [["shape.pos_z = value -> nil"]],
    "Shape#vel_y" => [["shape.vel_y -> Float"]], "Shape#vel_z" => [["shape.vel_z -> Float"]],
    "Shape#vel_y=" => [["shape.vel_y = value -> nil"]], "Shape#vel_z=" => [["shape.vel_z = value -> nil"]],
    "Shape#pos=" => [["shape.pos = [x, y, z] -> true or false"]],
    "Shape#vel=" => [["shape.vel = [vx, vy, vz] -> true or false"]],
    "Shape#rotate" => [["shape.rotate(angle, duration) -> nil", "shape.rotate(x, y, z, duration) -> nil"]],
    "Shape.circle" => [["Shape.circle(center, radius) -> Shape", "Shape.circle(cx, cy, radius) -> Shape"]],
    "Shape.rect" => [["Shape.rect(x, y, w, h) -> Shape"]], "Shape.square" => [["Shape.square(x, y, w, h) -> Shape"]],
    "Sprite#filter" => [["sprite.filter -> :linear or :nearest"]],
    "Sprite#filter=" => [["sprite.filter = :nearest, :linear or nil"]],
    "Sprite#flip_x" => [["sprite.flip_x -> true or false"], true],
    "Sprite#flip_x=" => [["sprite.flip_x = true or false"], true],
    "Sprite#flip_y" => [["sprite.flip_y -> true or false"], true],
    "Sprite#flip_y=" => [["sprite.flip_y = true or false"], true],
    "Sprite#frame=" => [["sprite.frame = n -> n"]], "Sprite#set_frame" => [["sprite.set_frame(n) -> true"]],
    "Sprite#region" => [["sprite.region -> [x, y, w, h] or nil"], true],
    "Sprite#region=" => [["sprite.region = [x, y, w, h] or nil"], true],
    "Kelvane.contact_events?" => [["Kelvane.contact_events? -> true or false"]],
    "Kelvane.sound_events?" => [["Kelvane.sound_events? -> true or false"]],
    "Kelvane.pause_sound?" => [["Kelvane.pause_sound? -> true or false"]],
    "Kelvane.default_filter" => [["Kelvane.default_filter -> :linear or :nearest"], true],
    "Kelvane.default_filter=" => [["Kelvane.default_filter = :linear or :nearest"], true],
    "Kelvane.logger" => [["Kelvane.logger -> receiver or nil"]],
    "Kelvane.gravity=" => [["Kelvane.gravity = value -> Float"]],
    "Kelvane.poly_mode=" => [["Kelvane.poly_mode = mode -> Integer"]],
    "Kelvane.set_timer" => [["Kelvane.set_timer(interval, count) -> timer id or 0"]],
    "Kelvane.zoom" => [["Kelvane.zoom(x, y, scale, duration) -> animation id"]],
    "Kelvane::Font#ascent" => [["font.ascent -> Integer"], true],
    "Kelvane::Font#descent" => [["font.descent -> Integer"], true],
    "Kelvane::Font#line_height" => [["font.line_height -> Integer"], true],
    "Kelvane::Font#family" => [["font.family -> String"], true], "Kelvane::Font#path" => [["font.path -> String"], true],
    "Kelvane::Font#size" => [["font.size -> Integer"], true],
    "Kelvane::Font#kerning?" => [["font.kerning? -> true or false"], true],
    "Kelvane::Font#inspect" => [["font.inspect -> String"], true],
    "Kelvane::Font.new" => [["Kelvane::Font.new(size) -> Kelvane::Font",
                             "Kelvane::Font.new(name_or_path, size) -> Kelvane::Font"]],
    "Kelvane::Text#font" => [["text.font -> Kelvane::Font"], true],
    "Kelvane::Text#width" => [["text.width -> Integer"], true], "Kelvane::Text#height" => [["text.height -> Integer"], true],
    "Kelvane::Text#text" => [["text.text -> String"]], "Kelvane::Text#text=" => [["text.text = string"]],
    "Kelvane::Image#filter" => [["image.filter -> :linear or :nearest"], true],
    "Kelvane::Image#filter=" => [["image.filter = :linear or :nearest"], true],
    "Kelvane::Image#width" => [["image.width -> Integer"], true],
    "Kelvane::Image#height" => [["image.height -> Integer"], true],
    "Kelvane::Voice#stop" => [["voice.stop -> nil"]], "Kelvane::Voice#pause" => [["voice.pause -> nil"]],
    "Kelvane::Voice#resume" => [["voice.resume -> nil"]],
    "Kelvane::Music.stop" => [["Kelvane::Music.stop -> nil"]], "Kelvane::Music.pause" => [["Kelvane::Music.pause -> nil"]],
    "Kelvane::Music.resume" => [["Kelvane::Music.resume -> nil"]],
    "Kelvane::Music.volume" => [["Kelvane::Music.volume -> Float"]],
    "Kelvane::Music.volume=" => [["Kelvane::Music.volume = value"]],
    "Kelvane::Gamepad#inspect" => [["pad.inspect -> String"], true],
    "Kelvane::Gamepad.add_mapping" => [["Kelvane::Gamepad.add_mapping(line) -> true or false"], true],
    "Kelvane::VirtualGamepad#press" => [["vpad.press(button) -> vpad"]],
    "Kelvane::VirtualGamepad#release" => [["vpad.release(button) -> vpad"]],
    "Kelvane::VirtualGamepad#move" => [["vpad.move(axis, value) -> vpad"]],
    "Kelvane::VirtualGamepad#detach" => [["vpad.detach -> nil"]],
    "Kelvane::VirtualGamepad#name" => [["vpad.name -> String"]],
    "Kelvane::VirtualGamepad#attached?" => [["vpad.attached? -> true or false"]],
    "Kelvane::VirtualGamepad#gamepad" => [["vpad.gamepad -> Kelvane::Gamepad or nil"]],
    "Kelvane::Sound#play" => [["sound.play(volume: 1.0, pan: 0.0, loop: false) -> Kelvane::Voice"]],
  }.freeze

  # Names documented under a section that is not a method heading.
  SECTIONS = { "Kelvane::Sound.new" => "Loading a Kelvane::Sound" }.freeze

  CLASS_SUMMARIES = {
    "Kelvane" => "The engine: its window, view, events, timers, input and sound switches.",
    "Shape" => "A shape in the scene: its position, colour, animations and physics.",
    "Sprite" => "A textured shape whose image holds one or more frames.",
  }.freeze

  HEADER = <<~RUBY
    # The reference documentation of what the compiled engine defines
    # (binding/*.cpp), written for RDoc: `gem install` turns it into the pages
    # `ri` shows, and editors read it for their hints. Ruby never loads this
    # file (the return below stops a stray require). Made from docs/API.md by
    # scripts/generate_reference.rb: change API.md, then run
    # `ruby -Ilib scripts/generate_reference.rb`. test/ruby/test_api_reference.rb
    # holds this file, API.md and sig/kelvane.rbs against the names the engine
    # registers.
    return
  RUBY

  module_function

  def doc = @doc ||= File.readlines(File.join(ROOT, "docs/API.md"), chomp: true)

  # The paragraph at line j (and the list or paragraph after it when it ends
  # with a colon), its links reduced to their text.
  def paragraph_at(j)
    text = []
    return text if doc[j].nil? || doc[j].start_with?("#", "```", "- ", "|")
    loop do
      while doc[j] && !doc[j].strip.empty?
        text << doc[j].gsub(/\[([^\]]+)\]\(#[^)]*\)/, '\1')
        j += 1
      end
      break unless text.last&.end_with?(":") && doc[j + 1] && !doc[j + 1].start_with?("#")
      text << ""
      j += 1
    end
    text
  end

  def skip_blank(j)
    j += 1 while doc[j] && doc[j].strip.empty?
    j
  end

  # { "Kelvane.start" => { call_seq:, description:, signature:, section: } }
  def method_sections
    entries = {}
    doc.each_with_index do |line, i|
      next unless line.start_with?("#### ")
      section = line.delete_prefix("#### ")
      names = section.split(/,\s*/)
      next unless names.all? { |n| n.include?(".") || n.include?("#") }
      j = skip_blank(i + 1)
      signature = doc[j].dup
      j += 1
      while doc[j] && !doc[j].strip.empty?
        signature << " " << doc[j].strip
        j += 1
      end
      description = paragraph_at(skip_blank(j))
      parts = signature.gsub("→", "->").delete("`").gsub("−", "-").split(/;\s*/)
      names.each_with_index do |name, k|
        call_seq = parts.size == names.size ? [parts[k]] : parts
        entries[name] = { call_seq: call_seq, description: description, signature: signature, section: section }
      end
    end
    SECTIONS.each do |name, section|
      i = doc.index("#### #{section}")
      j = skip_blank(i + 1)
      call_seq = [doc[j].gsub("→", "->").delete("`")]
      entries[name] = { call_seq: call_seq, description: paragraph_at(skip_blank(j + 1)), signature: "", section: section }
    end
    entries
  end

  def constant_meanings
    doc.filter_map do |line|
      m = line.match(/\A\|\s*`((?:Kelvane|Sprite)(?:::[A-Z][A-Za-z0-9_]*)+)`\s*\|\s*-?\d+\s*\|\s*(.*?)\s*\|\s*\z/)
      m && [m[1], m[2]]
    end.to_h
  end

  # Markdown to RDoc markup: fenced code becomes verbatim text, code spans
  # +word+ or <tt>text</tt>.
  def rdoc_text(lines)
    out = []
    fenced = false
    lines.each do |l|
      if l.start_with?("```")
        fenced = !fenced
        out << "" if fenced && !out.empty? && !out.last.empty?
        next
      end
      out << (fenced ? "  #{l}" : l)
    end
    text = out.join("\n").gsub(/`([^`]+)`/m) do
      code = Regexp.last_match(1).gsub(/\s*\n\s*/, " ")
      code.match?(/\A[\w.:#?!=]+\z/) ? "+#{code}+" : "<tt>#{code.gsub('<', '&lt;').gsub('>', '&gt;')}</tt>"
    end
    text.split("\n", -1)
  end

  def comment(lines, indent) = rdoc_text(lines).map { |l| l.empty? ? "#{indent}#" : "#{indent}# #{l}" }

  # What lib/kelvane.rb defines in Ruby carries its own RDoc comments there
  # (its aliases of compiled methods are documented here).
  def in_ruby?(method) = !method.source_location.nil?

  def method_names(mod)
    names = mod.singleton_methods(false).reject { |m| in_ruby?(mod.method(m)) }.map { |m| "#{mod}.#{m}" }
    if mod.is_a?(Class)
      names += mod.public_instance_methods(false).reject { |m| in_ruby?(mod.instance_method(m)) }.map { |m| "#{mod}##{m}" }
    end
    names += SECTIONS.keys.select { |n| n.start_with?("#{mod}.") }
    names.uniq.sort
  end

  def body(mod, indent, sections, meanings)
    out = []
    method_names(mod).each do |name|
      entry = sections[name] or abort "docs/API.md has no section for #{name}"
      call_seq, description = entry.values_at(:call_seq, :description)
      if (fixed = CALL_SEQS[name])
        call_seq = fixed[0]
        if fixed[1]
          opening = entry[:signature].gsub("−", "-").gsub("<br>", "").split(/(?<=\S)\s+(?=\S)/).each_slice(11).map { |w| w.join(" ") }
          description = opening + (description.empty? ? [] : [""] + description)
        end
      end
      out << "#{indent}##"
      out << "#{indent}# :#{name.include?('#') ? 'method' : 'singleton-method'}: #{name[/[.#](.*)\z/, 1]}"
      out << "#{indent}# :call-seq:"
      call_seq.each { |c| out << "#{indent}#   #{c}" }
      out << "#{indent}#"
      out.concat(comment(description, indent))
      out << "#{indent}#" unless description.empty?
      out << "#{indent}# More in docs/API.md, under \"#{entry[:section]}\"."
      out << ""
    end
    mod.constants(false).sort.each do |c|
      value = mod.const_get(c)
      next if value.is_a?(Module) || c == :VERSION  # VERSION: lib/kelvane.rb
      meaning = meanings[mod == Sprite ? "Sprite::#{c}" : "#{mod}::#{c}"] or abort "docs/API.md has no row for #{mod}::#{c}"
      out << "#{indent}# #{rdoc_text([meaning]).first}"
      out << "#{indent}#{c} = #{value.inspect}"
      out << ""
    end
    out.pop if out.last == ""
    out
  end

  def text
    sections = method_sections
    meanings = constant_meanings
    nested = Kelvane.constants(false).map { |c| Kelvane.const_get(c) }.grep(Module) - [Shape, Sprite]
    res = [HEADER]
    [Shape, Sprite].each do |cls|
      res << "##" << "# #{CLASS_SUMMARIES[cls.name]} See docs/API.md."
      res << (cls.superclass == Object ? "class #{cls}" : "class #{cls} < #{cls.superclass}")
      res.concat(body(cls, "  ", sections, meanings)) << "end" << ""
    end
    res << "##" << "# #{CLASS_SUMMARIES['Kelvane']} See docs/API.md." << "module Kelvane"
    res.concat(body(Kelvane, "  ", sections, meanings))
    nested.sort_by(&:name).each do |mod|
      superclass = mod.is_a?(Class) && mod.superclass != Object ? " < #{mod.superclass}" : ""
      res << "" << "  ##" << "  # See docs/API.md."
      res << "  #{mod.is_a?(Class) ? 'class' : 'module'} #{mod.name.split('::').last}#{superclass}"
      res.concat(body(mod, "    ", sections, meanings)) << "  end"
    end
    res << "end"
    "#{res.join("\n")}\n"
  end
end

if $PROGRAM_NAME == __FILE__
  File.write(ReferenceGenerator::OUTPUT, ReferenceGenerator.text)
  puts "wrote #{ReferenceGenerator::OUTPUT}"
end
