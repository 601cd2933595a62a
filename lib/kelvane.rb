# The Ruby face of Kelvane: loads the compiled engine (kelvane/kelvane.so,
# built by `make` into lib/ or by the gem's extconf) and holds what is plainer
# in Ruby than in the binding: Shape#inspect, #pos and #vel, Gamepad#inspect,
# the aliases, the Kelvane::Shape and Kelvane::Sprite names, the KELVANE_LOG
# setting and Kelvane.each_event. Loaded by `require "kelvane"` on the
# script's thread.
require "kelvane/kelvane"

module Kelvane
  # The version of the gem and of the engine it builds.
  VERSION = "0.1.0"

  # ::Shape, also under the engine's name.
  Shape = ::Shape
  # ::Sprite, also under the engine's name.
  Sprite = ::Sprite

  ##
  # :call-seq:
  #   Kelvane.each_event { |event| ... } -> Integer
  #   Kelvane.each_event -> Enumerator
  #
  # Every event waiting now, each in an Array of its own, oldest first; never
  # waits. Returns the number of events yielded; without a block, an
  # Enumerator over the same events.
  def self.each_event
    return enum_for(:each_event) unless block_given?

    count = 0
    loop do
      event = []
      break unless read_event(event)

      count += 1
      yield event
    end
    count
  end

  # KELVANE_LOG: "off" (or "none", "0") silences, "stderr" writes to standard
  # error, anything else keeps standard output. Read through ENV when the
  # extension loads, so that a script setting it before the require is heard.
  case ENV["KELVANE_LOG"]
  when "off", "none", "0" then self.logger = nil
  when "stderr" then self.logger = $stderr
  end
end

class Shape
  class << self
    alias_method :square, :rect
  end

  # :call-seq:
  #   shape.inspect -> String
  #
  # The shape's class, kind, position and whether it is shown, or that it was
  # removed.
  def inspect
    kind, pos, hidden = __kelvane_inspect_parts
    return "#<#{self.class} removed>" unless kind

    "#<#{self.class} #{kind} pos=#{pos.inspect} #{hidden ? 'hidden' : 'shown'}>"
  end

  # :call-seq:
  #   shape.pos -> [x, y, z]
  #
  # The position as an Array of three Floats.
  def pos
    __kelvane_check_live(:pos)
    [pos_x, pos_y, pos_z]
  end

  # :call-seq:
  #   shape.vel -> [x, y, z]
  #
  # The velocity as an Array of three Floats.
  def vel
    __kelvane_check_live(:vel)
    [vel_x, vel_y, vel_z]
  end
end

# Sprite#frame= is Sprite#set_frame; the compiled part's reference documents
# it (an alias RDoc saw here would be a second entry of the same method).
Sprite.alias_method(:frame=, :set_frame)

class Kelvane::Gamepad
  # :call-seq:
  #   pad.inspect -> String
  #
  # The pad's index, name and whether it is connected.
  def inspect
    "#<Kelvane::Gamepad #{index} #{name.inspect} #{connected? ? 'connected' : 'disconnected'}>"
  end
end
