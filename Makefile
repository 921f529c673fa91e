# qv16jtag: `make` builds build/qv16jtag and build/qv16sim; `make check` runs the
# whole suite, plain and with AddressSanitizer and UndefinedBehaviorSanitizer;
# `make demo` runs the production example against the bundled simulator.
# `make windows` cross-builds build-win/qv16jtag.exe and build-win/qv16sim.exe
# for 64-bit Windows with mingw-w64, `make windows32` build-win32/ for 32-bit
# Windows; `make check-windows` runs both Windows builds' tests under wine.
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
BUILD   ?= build
ASAN    ?= build-asan
FUZZ    ?= build-fuzz
WIN     ?= build-win
WIN32   ?= build-win32
FUZZ_SECONDS ?= 60

.PHONY: all build check check-plain check-asan demo bench fuzz windows windows-all windows32 windows32-all check-windows clean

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

windows:
	@cmake -S . -B $(WIN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQV16_NATIVE_SIM=$(abspath $(BUILD))/qv16sim >/dev/null
	@cmake --build $(WIN) -j $(JOBS) --target qv16jtag qv16sim

windows-all: windows
	@cmake --build $(WIN) -j $(JOBS)

windows32:
	@cmake -S . -B $(WIN32) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQV16_NATIVE_SIM=$(abspath $(BUILD))/qv16sim >/dev/null
	@cmake --build $(WIN32) -j $(JOBS) --target qv16jtag qv16sim

windows32-all: windows32
	@cmake --build $(WIN32) -j $(JOBS)

# The native build is needed too: its qv16sim serves the COM port runs. The
# two Windows builds' suites run side by side, each in its own wine prefix.
check-windows: build windows-all windows32-all
	@bash tests/windows/check_both.sh $(WIN) $(WIN32) $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ) $(WIN) $(WIN32)
