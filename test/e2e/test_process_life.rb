# A process's whole life through the real interpreter: fork, daemon, exec,
# a display that dies or stalls, a start that never finishes. Each row runs
# in a fresh interpreter under an X server of its own (see
# test/support/kelvane_process_life.rb); rows that repeat (an interrupted
# start lands at a random moment) run a few times here and many times in
# `make stress`.
require "kelvane_test_helper"
require "kelvane_process_life"

class TestProcessLife < Minitest::Test
  RUNS_OF_REPEATED_ROWS = 3

  def test_every_way_a_process_lives_and_ends
    failures = []
    KelvaneProcessLife::ROWS.each do |row|
      (row.repeat ? RUNS_OF_REPEATED_ROWS : 1).times do |run|
        status, err, out = KelvaneProcessLife.run_row(row, KelvaneTestHelper::LIB)
        KelvaneProcessLife.check(row, status, err, out).each { |f| failures << "#{row.name} (run #{run}): #{f}" }
      end
    end
    assert_empty failures, failures.join("\n")
  end
end
