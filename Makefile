# Front end for the CMake build.  `make check` is what CI runs.
PREFIX ?= /usr/local
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
BUILD  ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
DEB_BUILD ?= build-deb
FUZZ_SECONDS ?= 60

CMAKE_FLAGS = -DFITSTOOLS_WERROR=ON -DFITSTOOLS_BENCH=ON

.PHONY: all deps build check check-normal check-asan check-fuzz check-deb fuzz fuzz-build demo install deb bench clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The whole suite twice: a normal build, then one under AddressSanitizer and
# UndefinedBehaviorSanitizer; then each fuzz target for a few seconds; then
# the Debian package, unpacked and used.
check: check-normal check-asan check-fuzz check-deb

check-normal: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

check-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) -DFITSTOOLS_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DFITSTOOLS_FUZZ=ON -DFITSTOOLS_TESTS=OFF \
	  -DFITSTOOLS_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFITSTOOLS_FUZZ_SECONDS=$(SECONDS_EACH)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

check-fuzz:
	$(MAKE) fuzz-build SECONDS_EACH=5
	cd $(FUZZ_BUILD) && ctest -L fuzz --output-on-failure

# Every fuzz target for FUZZ_SECONDS (default 60) each.
fuzz:
	$(MAKE) fuzz-build SECONDS_EACH=$(FUZZ_SECONDS)
	cd $(FUZZ_BUILD) && ctest -L fuzz --output-on-failure --timeout $$(( $(FUZZ_SECONDS) * 3 + 60 ))

demo: build
	@scripts/demo.sh $(BUILD)

bench: build
	@bench/run-all.sh $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, for /usr with the multiarch library directory.
MULTIARCH := $(shell $(CC) -print-multiarch 2>/dev/null)
DEB_LIBDIR := lib$(if $(MULTIARCH),/$(MULTIARCH))
deb: deps
	cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=Release -DFITSTOOLS_TESTS=OFF -DFITSTOOLS_WERROR=ON \
	  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=$(DEB_LIBDIR)
	cmake --build $(DEB_BUILD) -j $(JOBS)
	rm -f $(DEB_BUILD)/*.deb
	cd $(DEB_BUILD) && cpack -G DEB
	@ls $(DEB_BUILD)/*.deb

check-deb: deb
	scripts/test-deb.sh $(DEB_BUILD)/*.deb . $(DEB_LIBDIR)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(DEB_BUILD) demo
