# Orvenda: the two everyday commands are `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all setup build run test bench clean

all: build

# Installs what a fresh Debian machine lacks (only when something is missing).
setup:
	@bash tools/setup.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Makes the demo recording and decodes it in automatic mode inside build/demo.
run: build
	@bash tools/demo.sh $(BUILD)

# The whole suite, then once more under AddressSanitizer and
# UndefinedBehaviorSanitizer in a second build directory. The terminal tests
# (named *Tmux*) drive a real tmux against deadlines; on a heavily loaded
# machine one may miss its deadline, so a failed one is run again (up to
# three times). Every other test runs once: a fault that shows only now and
# then must fail the suite, not pass on a retry.
TERMINAL_TESTS = Tmux
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
test: build
	cd $(BUILD) && ctest --output-on-failure -E $(TERMINAL_TESTS) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -R $(TERMINAL_TESTS) --repeat until-pass:3 -j $(JOBS)
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DORVENDA_SANITIZE=ON
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && $(SANITIZER_ENV) ctest --output-on-failure -E $(TERMINAL_TESTS) -j $(JOBS)
	cd $(BUILD)-asan && $(SANITIZER_ENV) ctest --output-on-failure -R $(TERMINAL_TESTS) --repeat until-pass:3 -j $(JOBS)
	$(MAKE) fuzz-smoke

# libFuzzer targets built with clang in $(BUILD)-fuzz, each run for
# FUZZ_SECONDS (fuzz) or about 10 s (fuzz-smoke); any crash, leak or
# timeout fails the run.
FUZZ_SECONDS ?= 300
.PHONY: fuzz fuzz-smoke

fuzz: build
	@bash fuzz/run.sh $(BUILD) $(FUZZ_SECONDS)

fuzz-smoke: build
	@bash fuzz/run.sh $(BUILD) 10 smoke

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target $$(cd bench && ls *.cpp 2>/dev/null | sed 's/\.cpp$$//')
	@for script in bench/*.sh; do [ -f "$$script" ] && bash "$$script" $(BUILD); done; true

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-fuzz
