# Top-level driver: CMake for user programs, the simulator and the tests;
# Kbuild (scripts/kmod.sh) for the kernel objects.
BUILD      ?= build
ASAN_BUILD ?= $(BUILD)-asan
JOBS       ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure test run kmod ktest bench clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

setup:
	@scripts/setup.sh

configure:
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

test: setup
	@BUILD=$(BUILD) ASAN_BUILD=$(ASAN_BUILD) JOBS=$(JOBS) scripts/test.sh

# Fast-forwards a cold start until it is ready (locked for the lock's 60 s
# window, time known), then real time with gnssd and chronyd until Ctrl-C.
run: setup all
	$(BUILD)/bin/vxsim --lock-then-live

kmod: setup
	@scripts/kmod.sh && scripts/kmod-arm64.sh

ktest: setup
	@scripts/ktest.sh

bench: setup all
	@BUILD=$(BUILD) scripts/bench.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BUILD)-tsan $(BUILD)-kmod $(BUILD)-ktest $(BUILD)-fuzz $(BUILD)-arm64 $(BUILD)-tidy
