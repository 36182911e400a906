# qd: shading-node plug-ins, their stand-in host and tools.
#   make demo   install what is missing, build, render the default picture
#   make test   install what is missing, build, run every test
#   make bench  benchmarks (Release build), then qdrender beside Blender's Cycles (installs Blender)
#   make references   store the current outputs (examples, gallery picture) as the test references
#   make docs   write the node reference, docs/nodes.md and docs/img/
#   make asan / make tsan   the tests under AddressSanitizer+UBSan / ThreadSanitizer
#   make fuzz   libFuzzer over every loader, FUZZ_SECONDS each (clang; not part of make test)
#   make memcheck   valgrind over qdshade, qdinfo and a tiny render
#   make package   the Debian package, $(BUILD)/qd_<version>_amd64.deb (CPack)

BUILD    ?= build
JOBS     ?= $(shell nproc)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all deps build demo test bench references docs asan tsan fuzz memcheck package clean

all: build

deps:
	@bash scripts/install-deps.sh
	@bash scripts/install-npm.sh

# Warnings in the project's own code are errors in every build made here
# (QD_WERROR); a build configured before that was so is configured again.
$(BUILD)/CMakeCache.txt: Makefile | deps
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DQD_WERROR=ON
	@touch $@

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	@bash scripts/demo.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@bash scripts/install-bench-deps.sh
	@bash scripts/bench.sh $(BUILD)

references: build
	@JOBS=$(JOBS) bash scripts/update-references.sh $(BUILD)

docs: build
	@bash scripts/docs.sh $(BUILD)

# LD_LIBRARY_PATH: both sanitizers intercept dlopen, and a library opened
# from inside their runtime misses qdshade's run path (libqdimage).
asan: deps
	cmake -S . -B build-asan $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQD_SANITIZE=address -DQD_WERROR=ON
	cmake --build build-asan -j $(JOBS)
	cd build-asan && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  LD_LIBRARY_PATH=$(CURDIR)/build-asan/lib ctest --output-on-failure -j $(JOBS)

tsan: deps
	cmake -S . -B build-tsan $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQD_SANITIZE=thread -DQD_WERROR=ON
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  LD_LIBRARY_PATH=$(CURDIR)/build-tsan/lib ctest --output-on-failure -j $(JOBS)

fuzz: deps
	@bash scripts/fuzz.sh

memcheck: build
	@bash scripts/memcheck.sh $(BUILD)

package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
