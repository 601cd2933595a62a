# Held keys, buttons and the pointer, key releases, modifiers, characters
# beyond ASCII and typed text (through the input method, dead keys and
# compose sequences included), from real input: xdotool presses and lets go of keys on the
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

  def test_characters_beyond_ascii_give_their_latin1_codes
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
      # Unicode encodings that are no ASCII superset.
      %w[UTF-16LE UTF-16BE UTF-32LE UTF-32BE UTF-16 UTF-32].each do |enc|
        assert_equal "true", ask("Kelvane.key_down?(\"é\".encode(#{enc.inspect}))"), enc
      end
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

  TEXT_INPUT = 30  # Kelvane::EVENT_TEXT_INPUT, in the scene's interpreter

  def text_events(events) = events.select { |e| e[0] == TEXT_INPUT }.map { |e| e[1] }

  def setxkbmap(*args)
    _, status = tool("setxkbmap", *args)
    assert status.success?, "setxkbmap #{args.join(' ')}"
  end

  # xdotool types a character it has no key for by lending it a spare
  # keycode for the keystroke and taking the keycode back right after the
  # release: the press must be looked up before that. Half the delay lies
  # between press and release; 40 ms leaves a loaded machine time enough.
  def type_text(text) = xdotool("type", "--delay", "40", text)

  # Text typed and the code points the text events carry.
  TYPED = [["жук", [1078, 1091, 1082]], ["λόγος", [955, 972, 947, 959, 962]], ["été", [233, 116, 233]],
           ["Straße", [83, 116, 114, 97, 223, 101]], ["😀", [0x1F600]]].freeze

  def test_typed_text_arrives_as_whole_code_points_only_when_asked_for
    give_keys("жé" + TYPED.map(&:first).join)
    with_scene do
      assert_equal "false", ask("Kelvane.text_input?")
      type_text("жé")
      events = []
      deadline = Time.now + 10 * TIMEOUT_SCALE
      events.concat(drain) until events.count { |e| e[0] == 11 } == 2 || Time.now > deadline
      assert_empty text_events(events), "text events without text_input"
      assert_equal "true", ask("Kelvane.text_input = true; Kelvane.text_input?")
      TYPED.each do |text, code_points|
        type_text(text)
        events = []
        deadline = Time.now + 10 * TIMEOUT_SCALE
        events.concat(drain) until text_events(events).size >= code_points.size || Time.now > deadline
        assert_equal code_points, text_events(events), text
        # Each text event follows its key's press, which reports the first
        # byte of a character beyond Latin-1 as before.
        events.each_cons(2).select { |_, b| b[0] == TEXT_INPUT }.each do |a, b|
          assert_equal [2, b[1] < 256 ? b[1] : a[1], 1, 50, 60], a, text
        end
      end
      # Keys that are not text keep their events and make no text event.
      xdotool("key", "Return", "BackSpace", "Tab", "Escape", "x")
      events = events_until([11, 120, 1, 50, 60])
      assert_equal [120], text_events(events)
      assert_equal [13, 8, 9, 27, 120], events.select { |e| e[0] == 2 }.map { |e| e[1] }
      ask("Kelvane.text_input = false")
      type_text("ж")
      assert_empty text_events(events_until([11, 208, 1, 50, 60]))
    end
  end

  def test_dead_keys_and_compose_sequences_give_one_character
    with_scene do
      ask("Kelvane.text_input = true")
      setxkbmap("us", "-variant", "intl", "-option", "compose:ralt")
      [[%w[dead_acute e], 233], [%w[dead_diaeresis u], 252], [%w[dead_grave a], 224],
       [%w[Multi_key o c], 169], [%w[Multi_key e equal], 0x20AC]].each do |keys, code_point|
        xdotool("key", *keys)
        events = events_until([11, keys.last == "equal" ? 61 : keys.last.ord, 1, 50, 60])
        assert_equal [code_point], text_events(events), keys.join(" ")
      end
    ensure
      setxkbmap("us", "-option", "")
    end
  end

  def test_no_key_stays_down_after_typed_characters
    with_scene do
      typed = "éàüжλ😀ß"
      type_text(typed)
      # A plain key after them: once its release is in, so are theirs.
      xdotool("key", "z")
      events = events_until([11, 122, 1, 50, 60])[0...-2]
      # Each release reports what its press did (a key lent for one
      # keystroke may read as an earlier character, or as nothing, by the
      # time it is looked up again).
      presses = events.select { |e| e[0] == 2 }.map { |e| e[1] }
      refute_empty presses
      assert_equal presses, events.select { |e| e[0] == 11 }.map { |e| e[1] }
      %w[é à ü ж λ 😀 ß].each { |c| assert_equal "false", ask("Kelvane.key_down?(#{c.dump})"), c }
      assert_equal "false", ask("(0..255).any? { |c| Kelvane.key_down?(c) }")
    end
  end

  def test_a_release_after_a_layout_switch_lets_go_of_the_key_pressed
    with_scene do
      setxkbmap("us")
      xdotool("keydown", "a")
      wait_until('Kelvane.key_down?("a")', "true")
      setxkbmap("ru")
      # The same physical key, which the new layout reads as ф.
      xdotool("keyup", "Cyrillic_ef")
      wait_until('Kelvane.key_down?("a")', "false")
      events = events_until([11, 97, 1, 50, 60])
      assert_equal [[11, 97, 1, 50, 60]], events.select { |e| e[0] == 11 }
      assert_equal "false", ask('Kelvane.key_down?("ф")')
      # A character beyond Latin-1 is down while its key is held.
      xdotool("keydown", "Cyrillic_zhe")
      wait_until('Kelvane.key_down?("ж")', "true")
      setxkbmap("us")
      xdotool("keyup", "semicolon")
      wait_until('Kelvane.key_down?("ж")', "false")
      events_until([11, 208, 1, 50, 60])
    ensure
      setxkbmap("us")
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
