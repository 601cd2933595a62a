# Held keys, buttons and the pointer, key releases, modifiers and characters
# beyond ASCII, from real input: xdotool presses and lets go of keys on the
# X server (no window manager, so the keyboard focus follows the pointer)
# while the engine, in its own interpreter, is asked what it sees.
require "json"
require "tmpdir"
require "kelvane_live_scene"

class TestGameInput < Minitest::Test
  include KelvaneTestHelper

  def with_scene
    title = "game input #{Process.pid} #{rand(1 << 30)}"
    prelude = <<~RUBY
      require "json"
      Kelvane.logger = nil
      Kelvane.key_release_events = true
      $events = []
      # Every event waiting, as JSON.
      def drain
        e = []
        $events << e.dup while Kelvane.read_event(e)
        out = $events
        $events = []
        JSON.generate(out)
      end
    RUBY
    KelvaneLiveScene.open(title, 320, 240, prelude: prelude) do |scene|
      @scene = scene
      wid = wait_viewable(window_id(title))
      xdotool("mousemove", "--window", wid, 50, 60)
      wait_until("Kelvane.mouse_pos", "[50, 60]")
      drain
      yield wid
    end
  end

  def ask(code) = @scene.run(code)

  # Asks until the answer is the expected one (the rendering thread handles
  # the input a moment after xdotool returns).
  def wait_until(code, expected, timeout: 10 * TIMEOUT_SCALE)
    deadline = Time.now + timeout
    answer = nil
    loop do
      answer = ask(code)
      return answer if answer == expected
      break if Time.now > deadline
      sleep 0.02
    end
    flunk "#{code} answered #{answer}, expected #{expected}"
  end

  def drain = JSON.parse(ask("drain").undump)

  # Events until the last one is `last`.
  def events_until(last, timeout: 10 * TIMEOUT_SCALE)
    events = []
    deadline = Time.now + timeout
    until events.last == last
      flunk "got #{events.inspect}, waiting for #{last.inspect}" if Time.now > deadline
      events.concat(drain)
      sleep 0.02
    end
    events
  end

  def test_a_held_key_is_down_until_released_and_its_repeats_come_without_releases
    with_scene do
      xdotool("keydown", "a")
      wait_until('Kelvane.key_down?("a")', "true")
      assert_equal "true", ask("Kelvane.key_down?(97)")
      assert_equal "false", ask('Kelvane.key_down?("b")')
      # The server repeats a held key: wait for a repeat to arrive.
      events = []
      deadline = Time.now + 10 * TIMEOUT_SCALE
      events.concat(drain) until events.count([2, 97, 1, 50, 60]) >= 2 || Time.now > deadline
      xdotool("keyup", "a")
      wait_until('Kelvane.key_down?("a")', "false")
      events.concat(events_until([11, 97, 1, 50, 60]))
      presses = events.count([2, 97, 1, 50, 60])
      assert_operator presses, :>=, 2, "no repeat while held: #{events.inspect}"
      assert_equal [[2, 97, 1, 50, 60]] * presses + [[11, 97, 1, 50, 60]], events
    end
  end

  # keysym, the constant key_down? knows it by, the code its release carries.
  SPECIAL_KEYS = [
    %w[Left KEY_LEFT 1], %w[Down KEY_DOWN 8], %w[F1 KEY_F1 256], %w[F12 KEY_F12 432],
    %w[Prior KEY_PAGE_UP 512], %w[Next KEY_PAGE_DOWN 528], %w[Home KEY_HOME 544], %w[End KEY_END 560],
    %w[Insert KEY_INSERT 576], %w[Shift_L KEY_SHIFT 768],
    %w[Control_L KEY_CONTROL 784], %w[Alt_L KEY_ALT 800],
  ].freeze

  def test_special_keys_are_held_and_released_by_their_constants
    with_scene do
      SPECIAL_KEYS.each do |keysym, constant, code|
        xdotool("keydown", keysym)
        wait_until("Kelvane.key_down?(Kelvane::#{constant})", "true")
        # An arrow's bit is not the character with the same code.
        assert_equal "false", ask("Kelvane.key_down?(\"\\b\")") if constant == "KEY_DOWN"
        xdotool("keyup", keysym)
        wait_until("Kelvane.key_down?(Kelvane::#{constant})", "false")
        events = events_until([11, Integer(code), 0, 50, 60])
        # Presses of the keys without an arrow bit still report 0.
        press = constant.start_with?("KEY_LEFT", "KEY_DOWN") ? Integer(code) : 0
        assert_equal [[1, press, 0, 50, 60], [11, Integer(code), 0, 50, 60]], events, keysym
      end
    end
  end

  # Modifier keys held, the character "a" gives with them, Kelvane.modifiers.
  MODIFIER_CASES = [[%w[Shift_L], 65, 1], [%w[Control_L], 1, 2], [%w[Alt_L], 97, 4], [%w[Control_L Shift_L], 1, 3]].freeze

  def test_modifiers_of_the_last_input_and_a_character_released_after_its_shift
    with_scene do |wid|
      MODIFIER_CASES.each do |held, char, bits|
        xdotool(*held.flat_map { |k| ["keydown", k] }, "key", "a")
        events = events_until([11, char, 1, 50, 60])
        assert_includes events, [2, char, 1, 50, 60], held.join("+")
        assert_equal bits.to_s, ask("Kelvane.modifiers"), held.join("+")
        xdotool(*held.reverse.flat_map { |k| ["keyup", k] })
        events_until([11, Integer(held.first == "Shift_L" ? 768 : held.first == "Alt_L" ? 800 : 784), 0, 50, 60])
      end
      xdotool("click", "1")
      wait_until("Kelvane.modifiers", "0")
      # "A" pressed with Shift, Shift let go first: the release lets go of "A".
      xdotool("keydown", "Shift_L", "keydown", "a", "keyup", "Shift_L")
      wait_until('Kelvane.key_down?("A")', "true")
      xdotool("keyup", "a")
      wait_until('Kelvane.key_down?("A")', "false")
      assert_equal "false", ask('Kelvane.key_down?("a")')
      assert_equal [2, 65, 1, 50, 60], events_until([11, 65, 1, 50, 60]).find { |e| e[0] == 2 }
      # The pointer and the buttons.
      xdotool("mousemove", "--window", wid, 200, 30)
      wait_until("Kelvane.mouse_pos", "[200, 30]")
      xdotool("mousedown", "3")
      wait_until("Kelvane.mouse_down?(Kelvane::MOUSE_RIGHT)", "true")
      assert_equal "false", ask("Kelvane.mouse_down?(Kelvane::MOUSE_LEFT)")
      xdotool("mouseup", "3")
      wait_until("Kelvane.mouse_down?(Kelvane::MOUSE_RIGHT)", "false")
    end
  end

  # keysym, the code its press and release carry. Beyond Latin-1 the first
  # byte of the UTF-8 text comes, as documented.
  CHARACTERS = [["eacute", 233], ["adiaeresis", 228], ["agrave", 224], ["ssharp", 223], ["EuroSign", 226]].freeze
  SPARE_KEYS = %w[I200 I201 I202 I217 I219].freeze

  # xdotool types a keysym the keyboard map lacks on a spare keycode that it
  # binds for the call and unbinds at once: a client that reads the release
  # after that (a loaded machine) finds no character on the key. The file's
  # private X server gets the characters on keys of their own instead.
  def bind_characters
    Dir.mktmpdir do |dir|
      map = File.join(dir, "keymap.xkb")
      assert system(TOOL_ENV, "xkbcomp", "-xkb", ENV.fetch("DISPLAY"), map, err: File::NULL), "reading the keyboard map"
      keys = CHARACTERS.zip(SPARE_KEYS).map { |(keysym, _), key| "    key <#{key}> { [ #{keysym} ] };\n" }.join
      text = File.read(map).sub(/^xkb_symbols "[^"]*" \{\n/) { |head| head + keys }
      File.write(map, text)
      assert system(TOOL_ENV, "xkbcomp", map, ENV.fetch("DISPLAY"), err: File::NULL), "loading the keyboard map"
    end
  end

  def test_characters_beyond_ascii_give_their_latin1_codes
    bind_characters
    with_scene do
      CHARACTERS.each do |keysym, code|
        xdotool("key", keysym)
        assert_equal [[2, code, 1, 50, 60], [11, code, 1, 50, 60]], events_until([11, code, 1, 50, 60]), keysym
      end
      xdotool("keydown", "eacute")
      wait_until('Kelvane.key_down?("é")', "true")
      assert_equal "true", ask("Kelvane.key_down?(233)")
      assert_equal "true", ask('Kelvane.key_down?("é".encode("ISO-8859-1"))')
      assert_equal "true", ask('Kelvane.key_down?("\\xE9".b)')
      assert_match(/use UTF-8 text/, ask('(Kelvane.key_down?("é".encode("Windows-1252")) rescue $!.message)'))
      xdotool("keyup", "eacute")
      wait_until('Kelvane.key_down?("é")', "false")
    end
  end

  def test_keys_held_when_the_window_loses_the_focus_are_let_go
    with_scene do |wid|
      xdotool("keydown", "a", "keydown", "Left")
      wait_until('[Kelvane.key_down?("a"), Kelvane.key_down?(Kelvane::KEY_LEFT)]', "[true, true]")
      # Without a window manager the focus follows the pointer out.
      xdotool("mousemove", 900, 900)
      wait_until('[Kelvane.key_down?("a"), Kelvane.key_down?(Kelvane::KEY_LEFT)]', "[false, false]")
      xdotool("keyup", "a", "keyup", "Left")
      xdotool("mousemove", "--window", wid, 50, 60)
      xdotool("key", "b")
      events_until([11, 98, 1, 50, 60])
    end
  end

  def test_bad_keys_raise_argument_errors
    with_scene do
      [['"ab"', /one character/], ['""', /one character/], ["1000", /0\.\.255/], ["-1", /0\.\.255/], ["nil", /one-character String/],
       ["1.5", /one-character String/]].each do |arg, message|
        answer = ask("begin; Kelvane.key_down?(#{arg}); rescue ArgumentError => e; e.message; end")
        assert_match message, answer, arg
      end
      assert_equal "false", ask('Kelvane.key_down?("€")')
    end
  end
end
