# Entry points of the tree. See README.md.

JOBS     ?= $(shell nproc)
GEN      := -G Ninja
TEST_DIR := build/test
BENCH_DIR:= build/bench

.PHONY: all setup test target-check test-clang test-asan test-tsan fuzz bench run clean

all: test

setup:
	@bash tools/setup.sh

# Configure, build and run every test.
test: setup
	cmake -S . -B $(TEST_DIR) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAV_BUILD_BENCH=OFF
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Every flight file compiled for the board's Cortex-M7 (the host build gives each file's flags and
# makes the generated headers and tables), then the objects' size per subsystem against the budget.
TARGET_DIR := build/target
target-check: setup
	cmake -S . -B $(TEST_DIR) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAV_BUILD_BENCH=OFF
	python3 tools/target_check.py $(TEST_DIR) $(TARGET_DIR) -j $(JOBS)
	python3 tools/target_size.py $(TARGET_DIR)/obj

# The same tests built with clang.
test-clang: setup
	CC=clang CXX=clang++ cmake -S . -B build/clang $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAV_BUILD_BENCH=OFF
	cmake --build build/clang -j $(JOBS)
	cd build/clang && ctest --output-on-failure -j $(JOBS) --timeout 600

# The sanitizer builds leave out the flights, the determinism check and two wall-clock ground-station
# checks (labels flight, host_speed): an image ten times slower than the release build loads the host
# past the commander's CPU limit, load_mon publishes only while the idle task gains host time, and a
# client at pace 1 outruns it, so their course depends on the host's speed. They also leave out the
# shuffled run of every test program (label shuffle): ctest has run each case already.
# The same tests with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: setup
	cmake -S . -B build/asan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DKAV_SANITIZE=address -DKAV_BUILD_BENCH=OFF
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ctest --output-on-failure -j $(JOBS) --timeout 900 -LE 'flight|host_speed|shuffle'

# The same tests with ThreadSanitizer.
test-tsan: setup
	cmake -S . -B build/tsan $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAV_SANITIZE=thread -DKAV_BUILD_BENCH=OFF
	cmake --build build/tsan -j $(JOBS)
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) --timeout 900 -LE 'flight|host_speed|shuffle'

# The fuzz targets (libFuzzer, clang), each for a bounded time.
FUZZ_SECONDS ?= 30
fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B build/fuzz $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAV_BUILD_FUZZERS=ON -DKAV_BUILD_BENCH=OFF
	cmake --build build/fuzz -j $(JOBS) --target tinybson_fuzz mavlink_receiver_fuzz mavlink_ftp_fuzz crsf_fuzz gnss_fuzz sbus_fuzz mxs_fuzz
	mkdir -p build/fuzz/corpus/tinybson build/fuzz/corpus/mavlink build/fuzz/corpus/mavlink_ftp build/fuzz/corpus/crsf build/fuzz/corpus/gnss build/fuzz/corpus/sbus build/fuzz/corpus/mxs
	build/fuzz/src/lib/parameters/bson/tinybson_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 build/fuzz/corpus/tinybson
	build/fuzz/src/modules/mavlink/mavlink_receiver_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 build/fuzz/corpus/mavlink
	build/fuzz/src/modules/mavlink/mavlink_ftp_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 build/fuzz/corpus/mavlink_ftp
	build/fuzz/src/drivers/rc/crsf_rc/crsf_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 build/fuzz/corpus/crsf
	build/fuzz/src/drivers/gps/gnss_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 build/fuzz/corpus/gnss
	build/fuzz/src/drivers/rc/sbus_rc/sbus_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 build/fuzz/corpus/sbus
	build/fuzz/src/drivers/transponder/sagetech_mxs/mxs_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 build/fuzz/corpus/mxs

bench: setup
	cmake -S . -B $(BENCH_DIR) $(GEN) -DCMAKE_BUILD_TYPE=Release -DKAV_BUILD_BENCH=ON
	-cmake --build $(BENCH_DIR) -j $(JOBS) --target kav_image   # for the idle-image benchmark, where it builds
	cmake --build $(BENCH_DIR) -j $(JOBS) --target run_benchmarks

RUN_DIR  := build/run
ROOT     ?= build/rootfs
PACE     ?= 1
AIRFRAME ?= 4001
SCENARIO ?=
RC_UDP   ?= 14570
USB_UDP  ?= 14550

# Build the image and boot it on the simulated board (shell on this terminal). The image is the optimised
# one, as the benchmarks' (Release, link-time optimisation); the tests' build carries the debug information.
run: setup
	cmake -S . -B $(RUN_DIR) $(GEN) -DCMAKE_BUILD_TYPE=Release -DKAV_BUILD_BENCH=OFF
	cmake --build $(RUN_DIR) -j $(JOBS) --target kav_image
	$(RUN_DIR)/platforms/host/main/kav_image --root $(ROOT) --pace $(PACE) --airframe $(AIRFRAME) --vehicle-setup --usb-udp $(USB_UDP) --rc-udp $(RC_UDP) \
		$(if $(SCENARIO),--scenario $(SCENARIO))

clean:
	rm -rf build
