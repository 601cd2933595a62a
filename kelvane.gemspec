Gem::Specification.new do |gem|
  gem.name = "kelvane"
  gem.version = "0.1.0"
  gem.summary = "A small real-time scene engine for Ruby scripts, drawn with OpenGL and GLUT"
  gem.description = <<~DESC
    Kelvane opens a window on a rendering thread of its own and shows the shapes,
    lines, meshes and textured sprites a script creates; it animates them, runs
    simple physics, and delivers keyboard, mouse, animation, collision and timer
    events to the script.
  DESC
  gem.authors = ["Kelvane developers"]
  gem.license = "MIT"
  gem.required_ruby_version = ">= 3.0"
  gem.files = Dir["{core,scene,image,render,binding,text}/*.{cpp,h}", "ext/kelvane/extconf.rb",
                   "cmake/sources.cmake", "README.md", "docs/*.md", "examples/**/*"]
  gem.extensions = ["ext/kelvane/extconf.rb"]
  gem.require_paths = ["lib"]
end
