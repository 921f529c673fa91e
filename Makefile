# qv16jtag: `make` builds build/qv16jtag and build/qv16sim, nothing else (the
# tests, benchmarks and fuzz targets are built by the targets that run them:
# `make build-all` builds them all in build/); `make check` runs the whole suite, plain and with AddressSanitizer and UndefinedBehaviorSanitizer,
# and the interactive cases once more with a qv16jtag built without libedit;
# `make demo` runs the production example against the bundled simulator.
# `make windows` cross-builds build-win/qv16jtag.exe and build-win/qv16sim.exe
# for 64-bit Windows with mingw-w64, `make windows32` build-win32/ for 32-bit
# Windows; `make check-windows` runs both Windows builds' tests under wine.
# `make package` builds the Debian package build/qv16jtag_X.Y.Z_amd64.deb;
# `make package-windows` the zips build-win/qv16jtag-X.Y.Z-win64.zip and
# build-win32/qv16jtag-X.Y.Z-win32.zip.
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
BUILD   ?= build
ASAN    ?= build-asan
NOEDIT  ?= build-noedit
FUZZ    ?= build-fuzz
WIN     ?= build-win
WIN32   ?= build-win32
FUZZ_SECONDS ?= 60

.PHONY: all build build-all check check-plain check-asan check-noedit demo bench fuzz windows windows-all windows32 windows32-all \
        check-windows clean package package-windows windows-zip

all: build

build:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target qv16jtag qv16sim

# The programs and everything the suite and the benchmarks run.
build-all: build
	@cmake --build $(BUILD) -j $(JOBS)

check: check-plain check-asan check-noedit

check-plain: build-all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

check-asan:
	@cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DQV16_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

# The prompt without libedit (QV16_LIBEDIT=OFF): only the two programs, unoptimised
# (quick to build), and only the interactive cases; the line editor's own say
# they are Skipped.
check-noedit:
	@cmake -S . -B $(NOEDIT) -DQV16_LIBEDIT=OFF >/dev/null
	@cmake --build $(NOEDIT) -j $(JOBS) --target qv16jtag qv16sim
	cd $(NOEDIT) && ctest --output-on-failure -j $(JOBS) -R '^interactive_'

demo: build
	@bash examples/demo.sh $(BUILD)

bench: build-all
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

package: build-all
	cd $(BUILD) && cpack -G DEB

# One Windows zip from the Windows build in ZIPBUILD: its arch suffix (win64,
# win32) comes from that build's pointer size.
windows-zip:
	cd $(ZIPBUILD) && cpack -G ZIP

package-windows: windows windows32
	@$(MAKE) --no-print-directory windows-zip ZIPBUILD=$(WIN)
	@$(MAKE) --no-print-directory windows-zip ZIPBUILD=$(WIN32)

clean:
	rm -rf $(BUILD) $(ASAN) $(NOEDIT) $(FUZZ) $(WIN) $(WIN32)
