#!/usr/bin/env ruby
# frozen_string_literal: true

# Rewrites the "Contents" and "Index" chapters of docs/API.md from the
# document's own headings and tables: run it after adding, moving or renaming
# a section (test/ruby/test_api_reference.rb fails while either is stale).
#
#   ruby scripts/api_reference_index.rb [docs/API.md]
#
# The contents list every chapter (##), topic (###) and function (####); the
# index every name a #### heading documents, every constant in the first cell
# of a table row, and every environment variable of the "Environment
# variables" table, sorted by the name without its owner.
#
# Where a new section goes: every module and class has one chapter (##) with
# its methods grouped by topic (###), one #### heading per method or group of
# alike methods. A new module function goes under its topic in "Module
# Kelvane" (a new topic is a new ### there), a new Shape method under its
# topic in "Class Shape", a new class gets a chapter of its own before
# "Constants". A new Kelvane:: constant is a row of the one table in
# "Constants", under its group's bold row; a class's own constants go in that
# class's sub-table below it. A new environment variable is a row of the
# "Environment variables" table. Concepts that several chapters share go in
# the chapters before "Module Kelvane".

module ApiReferenceIndex
  module_function

  # GitHub's anchors: lower case, punctuation dropped, spaces as hyphens,
  # "-1", "-2", ... for repeated headings.
  def headings(lines)
    seen = Hash.new(0)
    fence = false
    lines.filter_map do |line|
      fence = !fence if line.match?(/\A\s*```/)
      next if fence || !line.match?(/\A#+ /)

      level = line[/\A#+/].size
      title = line.sub(/\A#+ /, "").strip
      slug = title.downcase.gsub(/[^a-z0-9 _-]/, "").tr(" ", "-")
      n = seen[slug]
      seen[slug] += 1
      { level: level, title: title, anchor: n.zero? ? slug : "#{slug}-#{n}", line: line }
    end
  end

  def method_names(title)
    title.split(/,\s*/).select { |name| name.match?(/\A[A-Z][\w:]*[.#][a-z_]\w*[?!=]?\z/) }
  end

  def link_text(title)
    method_names(title).empty? ? title : title.split(/,\s*/).map { |n| "`#{n}`" }.join(", ")
  end

  def contents(heads)
    out = []
    topic = nil # the line of the ### heading the #### headings join
    heads.each do |h|
      next if h[:level] == 1 || (h[:level] == 2 && %w[Contents Index].include?(h[:title]))

      link = "[#{link_text(h[:title])}](##{h[:anchor]})"
      if h[:level] == 2
        out << "- #{link}"
        topic = nil
      elsif h[:level] == 3 || topic.nil?
        out << "  - #{link}"
        topic = { sections: 0 }
      else
        out[-1] += (topic[:sections].zero? ? ": " : " · ") + link
        topic[:sections] += 1
      end
    end
    out.join("\n") + "\n"
  end

  def entries(lines, heads)
    list = []
    by_line = heads.to_h { |h| [h[:line], h] }
    current = nil
    env = false
    fence = false
    lines.each do |line|
      fence = !fence if line.match?(/\A\s*```/)
      next if fence

      if (h = by_line[line])
        current = h
        env = h[:title] == "Environment variables"
        method_names(h[:title]).each { |name| list << [name, h[:anchor]] } if h[:level] >= 3
      elsif current && (name = line[/\A\|\s*`((?:Kelvane|Sprite)(?:::[A-Z]\w*)+)`\s*\|/, 1])
        list << [name, current[:anchor]]
      elsif current && env && (name = line[/\A\|\s*`([A-Z][A-Z0-9_]+)`\s*\|/, 1])
        list << [name, current[:anchor]]
      end
    end
    list
  end

  def sort_key(name)
    [name.split(/::|\.|#/).last.downcase, name.downcase]
  end

  def index(lines, heads)
    out = ["Every function, method, constant and environment variable, by its name without the module or class."]
    entries(lines, heads).uniq.sort_by { |name, _| sort_key(name) }.chunk { |name, _| sort_key(name)[0][0].upcase }.each do |letter, group|
      out << "" << "**#{letter}**" << ""
      group.each { |name, anchor| out << "- [`#{name}`](##{anchor})" }
    end
    out.join("\n") + "\n"
  end

  def replace_chapter(text, title, body)
    start = text.index("\n## #{title}\n") or raise "docs/API.md has no chapter #{title}"
    body_start = start + "\n## #{title}\n".size
    stop = text.index("\n## ", body_start) || text.size
    text[0...body_start] + "\n" + body + text[stop..]
  end

  def rewrite(text)
    lines = text.lines(chomp: true)
    heads = headings(lines)
    text = replace_chapter(text, "Contents", contents(heads))
    replace_chapter(text, "Index", index(lines, heads))
  end
end

if $PROGRAM_NAME == __FILE__
  path = ARGV[0] || File.expand_path("../docs/API.md", __dir__)
  File.write(path, ApiReferenceIndex.rewrite(File.read(path)))
end
