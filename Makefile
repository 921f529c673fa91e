# qv16jtag: `make` builds build/qv16jtag and build/qv16sim; `make check` runs the
# whole suite, plain and with AddressSanitizer and UndefinedBehaviorSanitizer;
# `make demo` runs the production example against the bundled simulator.
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
BUILD   ?= build
ASAN    ?= build-asan
FUZZ    ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: all build check check-plain check-asan demo bench fuzz clean

all: build

build:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

check: check-plain check-asan

check-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

check-asan:
	@cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DQV16_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

demo: build
	@bash examples/demo.sh $(BUILD)

bench: build
	@bash bench/run_all.sh $(BUILD)

# The fuzz targets run side by side, one per core, FUZZ_SECONDS each from their
# corpus; the corpus grows in $(FUZZ)/corpus/, inputs that fail land in
# $(FUZZ)/crashes/ (see tests/fuzz/run_fuzz.sh). Optimised, so that the
# sanitizers and the coverage hooks leave the fuzzer its speed.
fuzz:
	@cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DQV16_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ) -j $(JOBS)
	@bash tests/fuzz/run_fuzz.sh $(FUZZ) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ)
