# Shapes as Ruby objects, seen on screen: copies made by dup and clone are
# drawn where the copy is (a sprite's copy with its own image, or with the
# shared image of the original), objects of a subclass are drawn like any
# other, and a frozen shape keeps its place.
require "kelvane_live_scene"
require "kelvane_image_files"
require "tmpdir"

class TestObjectPixels < Minitest::Test
  include KelvaneTestHelper

  RED = [255, 0, 0].freeze
  GREEN = [0, 255, 0].freeze
  BLUE = [0, 0, 255].freeze
  BLACK = [0, 0, 0].freeze

  def test_copies_and_subclass_objects_are_drawn
    Dir.mktmpdir do |dir|
      blue = KelvaneImageFiles.write(dir, "blue.bmp", KelvaneImageFiles.bmp24(Array.new(4) { Array.new(4, BLUE) }))
      KelvaneLiveScene.open("object pixels", 240, 100) do |s|
        s.run(<<~RUBY)
          $red = Shape.rect(10, 10, 30, 30).color(1, 0, 0)
          $copy = $red.dup
          $copy.pos_x = 60
          $frozen = $red.clone(freeze: true)
          $frozen.pos_y rescue nil
          $sprite = Sprite.create([110, 10], [30, 30], #{blue.inspect})
          $sprite_copy = $sprite.dup
          $sprite_copy.pos_y = 55
          $sprite = nil
          GC.start
          class Ball < Shape; end
          $ball = Ball.rect(160, 10, 30, 30).color(0, 1, 0)
          # A copy of a sprite on a shared image shows that image too, after
          # both the image object and the original are gone.
          shared = Sprite.create([200, 10], [30, 30], Kelvane::Image.load(#{blue.inspect}))
          $shared_copy = shared.dup
          $shared_copy.pos_y = 55
          shared = nil
          GC.start
          nil
        RUBY
        f = s.frame
        assert_pixels f, RED, [[25, 25], [75, 25]], "the original and its copy"
        # The copy of a sprite owns its image: it shows it whether or not the
        # collector has taken the original by now.
        assert_pixels f, BLUE, [[125, 70]], "the sprite's copy"
        assert_pixels f, BLACK, [[45, 25], [125, 50]], "the gaps"
        assert_pixels f, GREEN, [[175, 25]], "an object of a subclass"
        assert_pixels f, BLUE, [[215, 70]], "the copy of a sprite on a shared image"
        assert_equal "Kelvane::FrozenError", s.run("begin; $frozen.pos_x = 100; rescue => e; e.class.name; end").undump
      end
    end
  end
end
