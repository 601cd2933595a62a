Gem::Specification.new do |gem|
  gem.name = "kelvane"
  gem.version = File.read(File.join(__dir__, "lib/kelvane.rb"))[/VERSION = "([^"]+)"/, 1]
  gem.summary = "A small real-time scene engine for Ruby scripts, drawn with OpenGL and GLUT"
  gem.description = <<~DESC
    Kelvane opens a window on a rendering thread of its own and shows the shapes,
    lines, meshes and textured sprites a script creates; it animates them, runs
    simple physics, and delivers keyboard, mouse, animation, collision and timer
    events to the script.
  DESC
  gem.authors = ["Kelvane developers"]
  gem.license = "MIT"
  # No homepage: the project has no public address of its own yet.
  gem.metadata = { "rubygems_mfa_required" => "true" }
  gem.required_ruby_version = ">= 3.0"
  source_dirs = File.readlines(File.join(__dir__, "cmake/sources.txt")).grep(/\A[a-z]/).map { |l| l.split.first }
  gem.files = Dir["{#{source_dirs.join(',')}}/*.{cpp,h}", "ext/kelvane/extconf.rb", "lib/**/*.rb",
                  "sig/*.rbs", "cmake/sources.txt", "cmake/warnings.txt", "README.md", "ARCHITECTURE.md",
                  "LICENSE", "docs/*.md", "examples/**/*"]
  gem.extensions = ["ext/kelvane/extconf.rb"]
  gem.require_paths = ["lib"]
  # RDoc reads lib/ (the engine's methods are documented in
  # lib/kelvane/reference.rb) and these pages, for `ri` and editors.
  gem.extra_rdoc_files = ["README.md", "docs/API.md"]
  gem.rdoc_options = ["--main", "README.md", "--title", "Kelvane"]
end
