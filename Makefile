# make run   installs what is missing, builds and runs the console editor
# make test  installs what is missing, builds and runs every test, again
#            under AddressSanitizer and UndefinedBehaviorSanitizer, and
#            runs each fuzz target for a short while

JOBS      ?= $(shell nproc)
WERROR    ?= $(if $(CI),ON,OFF)
FUZZ_SECONDS ?= 20
BUILD     := build
ASAN      := build-asan
FUZZ      := build-fuzz

# Debian packages the build, the tests and the tools need.
PACKAGES := build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev \
	libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev libsodium-dev \
	libtomlplusplus-dev libcli11-dev libtelnet-dev python3 python3-pyte tmux expect \
	telnet procps

CMAKE_FLAGS := -G Ninja -DPELORAND_WERROR=$(WERROR)

.PHONY: run test deps build build-asan build-fuzz fuzz bench clean

deps:
	@missing=$$(for p in $(PACKAGES); do \
		dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed$$' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
		echo "installing:" $$missing; \
		SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
		$$SUDO apt-get update -qq && \
		DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DPELORAND_SANITIZE=ON \
		-DPELORAND_BENCH=OFF
	cmake --build $(ASAN) -j $(JOBS)

build-fuzz: deps
	cmake -S . -B $(FUZZ) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPELORAND_FUZZ=ON \
		-DPELORAND_TESTS=OFF -DPELORAND_BENCH=OFF
	cmake --build $(FUZZ) -j $(JOBS)

fuzz: build-fuzz
	@set -e; for f in $(FUZZ)/fuzz/fuzz_*; do \
		[ -x "$$f" ] || continue; \
		name=$$(basename $$f); \
		echo "fuzzing $$name for $(FUZZ_SECONDS)s"; \
		mkdir -p $(FUZZ)/corpus/$$name; \
		if ! "$$f" -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
			$(FUZZ)/corpus/$$name > $(FUZZ)/$$name.log 2>&1; then \
			tail -n 60 $(FUZZ)/$$name.log; echo "$$name found a fault"; exit 1; \
		fi; \
		grep -E '^Done|runs in' $(FUZZ)/$$name.log | tail -n 1; \
	done

test: build build-asan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory fuzz

run: build
	./$(BUILD)/pelorand local

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ)
