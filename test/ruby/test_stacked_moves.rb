# Several moves on one shape, through the interpreter: any number of them on
# a rectangle, a circle (both with mass), a sprite and a line (without) move
# it with the sum of their speeds and never send it off to infinity.
require "kelvane_test_helper"

class TestStackedMoves < Minitest::Test
  include KelvaneTestHelper

  def test_one_to_eight_moves_sum_their_speeds_on_every_kind_of_shape
    out, err, status = run_ruby(<<~RUBY, timeout: 120)
      Kelvane.start("stacked moves", 160, 120)
      makers = {
        "rect" => -> { Shape.rect(0, 0, 5, 5) },
        "circle" => -> { Shape.circle(0, 0, 3) },
        "sprite" => -> { Sprite.create([0, 0], [4, 4]) },
        "line" => -> { Shape.line(0, 0, 5, 5) },
      }
      rows = makers.flat_map do |kind, make|
        (1..8).map do |n|
          s = make.call
          n.times { |i| s.move([10 * (i + 1), 1], -1) }
          [kind, n, s]
        end
      end
      deadline = Time.now + 60
      sleep 0.05 until rows.all? { |_, n, s| (s.vel_x - 5 * n * (n + 1)).abs < 0.01 } || Time.now > deadline
      sleep 0.3
      p rows.map { |kind, n, s| [kind, n, s.vel_x.round(2), s.vel_y.round(2), s.pos_x.finite? && s.pos_x.abs < 1e6] }
    RUBY
    assert status.success?, err
    rows = eval(out.lines.last)
    rows.each do |kind, n, vx, vy, finite|
      assert_equal [5.0 * n * (n + 1), n.to_f, true], [vx, vy, finite], "#{n} moves on a #{kind}"
    end
  end
end
