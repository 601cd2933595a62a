# Peak resident size of loops that drop large objects without GC.start:
# 200 sprites and 200 images of 2048 x 2048 pixels, 6,000 fonts of changing
# sizes, 2,000 sounds of 4 s, each in a fresh interpreter with a started
# engine, against the same interpreter doing nothing (measured in this run).
# The loops are the memory part of test/stress/asset_churn.rb.
churn = File.expand_path("../test/stress/asset_churn.rb", __dir__)
exit(system(RbConfig.ruby, churn, "baseline", "memory") ? 0 : 1)
