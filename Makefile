# Front end for the CMake build.  `make check` is what CI runs.
#   make demo, make install, make deb   need only the build packages
#   make check, make bench, make fuzz   install the test tools as well
PREFIX ?= /usr/local
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
BUILD  ?= build
CHECK_BUILD ?= build-check
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
DEB_BUILD ?= build-deb
FUZZ_SECONDS ?= 60

# -Werror and the benchmarks belong to the checks, not to a user's build.
CHECK_FLAGS = -DFITSTOOLS_WERROR=ON -DFITSTOOLS_BENCH=ON
QUIET_MAKE = -- --no-print-directory

.PHONY: all deps deps-deb deps-check build check check-normal check-asan check-fuzz check-deb \
        fuzz fuzz-build demo install deb bench clean

all: build

deps:
	@scripts/install-deps.sh build

deps-deb:
	@scripts/install-deps.sh deb

deps-check:
	@scripts/install-deps.sh check

# The tools and the library, without the tests.
build: deps
	@cmake -S . -B $(BUILD) -DFITSTOOLS_TESTS=OFF > $(BUILD).configure.log || \
	  { cat $(BUILD).configure.log; exit 1; }
	@cmake --build $(BUILD) -j $(JOBS) $(QUIET_MAKE)

# The whole suite twice: a normal build, then one under AddressSanitizer and
# UndefinedBehaviorSanitizer; then each fuzz target for a few seconds; then
# the Debian package, unpacked and used.
check: check-normal check-asan check-fuzz check-deb

check-normal: deps-check
	cmake -S . -B $(CHECK_BUILD) $(CHECK_FLAGS)
	cmake --build $(CHECK_BUILD) -j $(JOBS) $(QUIET_MAKE)
	cd $(CHECK_BUILD) && ctest --output-on-failure -j $(JOBS)

check-asan: deps-check
	cmake -S . -B $(ASAN_BUILD) $(CHECK_FLAGS) -DFITSTOOLS_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(ASAN_BUILD) -j $(JOBS) $(QUIET_MAKE)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

fuzz-build: deps-check
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DFITSTOOLS_FUZZ=ON -DFITSTOOLS_TESTS=OFF \
	  -DFITSTOOLS_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFITSTOOLS_FUZZ_SECONDS=$(SECONDS_EACH)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) $(QUIET_MAKE)

check-fuzz:
	$(MAKE) --no-print-directory fuzz-build SECONDS_EACH=5
	cd $(FUZZ_BUILD) && ctest -L fuzz --output-on-failure

# Every fuzz target for FUZZ_SECONDS (default 60) each.
fuzz:
	$(MAKE) --no-print-directory fuzz-build SECONDS_EACH=$(FUZZ_SECONDS)
	cd $(FUZZ_BUILD) && ctest -L fuzz --output-on-failure --timeout $$(( $(FUZZ_SECONDS) * 3 + 60 ))

demo: build
	@scripts/demo.sh $(BUILD)

bench: deps-check
	cmake -S . -B $(CHECK_BUILD) $(CHECK_FLAGS)
	cmake --build $(CHECK_BUILD) -j $(JOBS) $(QUIET_MAKE)
	@bench/run-all.sh $(CHECK_BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, for /usr with the multiarch library directory.
MULTIARCH := $(shell $(CC) -print-multiarch 2>/dev/null)
DEB_LIBDIR := lib$(if $(MULTIARCH),/$(MULTIARCH))
deb: deps-deb
	cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=Release -DFITSTOOLS_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=$(DEB_LIBDIR)
	cmake --build $(DEB_BUILD) -j $(JOBS) $(QUIET_MAKE)
	rm -f $(DEB_BUILD)/*.deb
	cd $(DEB_BUILD) && cpack -G DEB
	@ls $(DEB_BUILD)/*.deb

check-deb: deb
	scripts/test-deb.sh $(DEB_BUILD)/*.deb . $(DEB_LIBDIR)

clean:
	rm -rf $(BUILD) $(BUILD).configure.log $(CHECK_BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(DEB_BUILD) demo
