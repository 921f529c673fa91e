# qv16jtag: `make` builds build/qv16jtag and build/qv16sim; `make check` runs the
# whole suite, plain and with AddressSanitizer and UndefinedBehaviorSanitizer;
# `make demo` runs the production example against the bundled simulator.
# `make windows` cross-builds build-win/qv16jtag.exe and build-win/qv16sim.exe
# with mingw-w64; `make check-windows` runs the Windows build's tests under wine.
# `make package` builds the Debian package build/qv16jtag_X.Y.Z_amd64.deb;
# `make package-windows` the zip build-win/qv16jtag-X.Y.Z-win64.zip (and the
# win32 one in build-win32/ when that build is there).
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
BUILD   ?= build
ASAN    ?= build-asan
FUZZ    ?= build-fuzz
WIN     ?= build-win
FUZZ_SECONDS ?= 60

.PHONY: all build check check-plain check-asan demo bench fuzz windows windows-all check-windows clean \
        package package-windows windows-zip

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

# The native build is needed too: its qv16sim serves the COM port runs.
check-windows: build windows-all
	@bash tests/windows/check.sh $(WIN) $(JOBS)

package: build
	cd $(BUILD) && cpack -G DEB

# One Windows zip from the Windows build in ZIPBUILD: its arch suffix (win64,
# win32) comes from that build's pointer size.
windows-zip:
	cd $(ZIPBUILD) && cpack -G ZIP

package-windows: windows
	@$(MAKE) --no-print-directory windows-zip ZIPBUILD=$(WIN)
	@if [ -d build-win32 ]; then $(MAKE) --no-print-directory windows32 && \
	  $(MAKE) --no-print-directory windows-zip ZIPBUILD=build-win32; fi

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ) $(WIN)
