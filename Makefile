# make run      installs what building and running the program needs, builds
#               only the program (in build-run) and runs the console editor
# make install  installs the program (stripped), its documentation, its man
#               page, the service unit and the log's rotation under PREFIX
#               (default /usr/local); DESTDIR too
# make test     installs what the tests need as well, builds everything and
#               runs every test, again under AddressSanitizer and
#               UndefinedBehaviorSanitizer, and every fuzz target for a while,
#               side by side

JOBS      ?= $(shell nproc)
WERROR    ?= $(if $(CI),ON,OFF)
FUZZ_SECONDS ?= 20
PREFIX    ?= /usr/local
DESTDIR   ?=
RUN       := build-run
BUILD     := build
ASAN      := build-asan
FUZZ      := build-fuzz
MAKEGEN   := build-make

# Debian packages: what building and running the program takes, what
# `make install` adds (the man page), and what the tests, benchmarks and
# fuzz targets add.
RUN_PACKAGES := build-essential cmake ninja-build pkg-config libsqlite3-dev libsodium-dev \
	libtomlplusplus-dev libcli11-dev libtelnet-dev libssh-dev libpq-dev libboost-dev libssl-dev \
	libansilove-dev nlohmann-json3-dev zlib1g-dev liboath-dev libqrencode-dev
INSTALL_PACKAGES := help2man
# python3-matplotlib is the benchmarks' plotting dependency
# (bench/plot_load_curve.py draws docs/load-curve.png).
TEST_PACKAGES := clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev \
	python3 python3-pyte tmux expect telnet openssh-client sshpass procps systemd logrotate \
	man-db postgresql chromium python3-websockets openssl asciinema libncurses-dev \
	python3-matplotlib putty-tools fonts-unifont python3-fonttools \
	python3-brotli fail2ban zbar-tools
# The web page's terminal comes from the npm registry (the build runs
# npm ci --omit=dev, the tests npm ci for playwright-core): Debian's nodejs
# and npm unless an npm is on PATH already.
NPM_PACKAGES := nodejs npm

CMAKE_FLAGS := -G Ninja -DPELORAND_WERROR=$(WERROR)

.PHONY: run install test deps-run deps-install deps build-run build build-asan build-fuzz \
	fuzz bench check-run-build check-default-generator clean

# Installs the Debian packages named in PACKAGES that are missing.
define install_missing
	@missing=$$(for p in $(1); do \
		dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed$$' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
		echo "installing:" $$missing; \
		SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
		$$SUDO apt-get update -qq && \
		DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi
endef

# npm from any source will do; without one, Debian's.
define install_npm
	@command -v npm >/dev/null 2>&1 || { \
		echo "installing:" $(NPM_PACKAGES); \
		SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
		$$SUDO apt-get update -qq && \
		DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $(NPM_PACKAGES); }
endef

deps-run:
	$(call install_missing,$(RUN_PACKAGES))
	$(call install_npm)

deps-install:
	$(call install_missing,$(RUN_PACKAGES) $(INSTALL_PACKAGES))
	$(call install_npm)

deps:
	$(call install_missing,$(RUN_PACKAGES) $(INSTALL_PACKAGES) $(TEST_PACKAGES))
	$(call install_npm)

# The program alone: no tests, no benchmarks, no fuzz targets.
build-run: deps-run
	cmake -S . -B $(RUN) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DPELORAND_TESTS=OFF -DPELORAND_BENCH=OFF -DPELORAND_FUZZ=OFF \
		-DCMAKE_INSTALL_PREFIX="$(PREFIX)"
	cmake --build $(RUN) -j $(JOBS)

run: build-run
	./$(RUN)/pelorand local

install: deps-install build-run
	cmake --build $(RUN) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(RUN) --prefix "$(PREFIX)" --strip

# The run build holds the program and nothing of the tests.
check-run-build: build-run
	@targets=$$(ninja -C $(RUN) -t targets all | cut -d: -f1); \
	bad=$$(echo "$$targets" | grep -E '(^|/)(test_|bench_|fuzz_|pelorand_test_support)' || true); \
	if [ -n "$$bad" ]; then echo "the run build has test targets:"; echo "$$bad"; exit 1; fi; \
	echo "$$targets" | grep -qx pelorand || { echo "the run build has no pelorand target"; exit 1; }; \
	if [ -f $(RUN)/CTestTestfile.cmake ]; then echo "the run build has tests"; exit 1; fi; \
	./$(RUN)/pelorand --version | head -n 1; \
	echo "run build: the program and no test, benchmark or fuzz target"

# CMake's default generator (Unix Makefiles) on a fresh folder: what our
# custom commands make, the part of the build that the generators treat
# differently (the folders they run in, the rules that two targets share).
# Only those targets: the compiling is the same as Ninja's, done above.
# The configuration reference and the man page are left out, for they
# run the program and so would build all of it once more.
check-default-generator: deps
	rm -rf $(MAKEGEN)
	cmake -S . -B $(MAKEGEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORAND_BENCH=OFF >/dev/null
	cmake --build $(MAKEGEN) -j $(JOBS) --target pelorand_web_modules pelorand_art_files \
		pelorand_web_assets pelorand_web_test_modules
	@for f in web/node_modules/@xterm/xterm/lib/xterm.js art_files.cpp web_assets.cpp \
		web-test/node_modules/playwright-core/package.json; do \
		[ -s $(MAKEGEN)/$$f ] || { echo "Unix Makefiles made no $$f"; exit 1; }; \
	done
	@echo "Unix Makefiles: the npm steps and the files built into the program made"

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

# Every fuzz target for FUZZ_SECONDS, side by side (fuzz/run_targets.sh).
fuzz: build-fuzz
	bash fuzz/run_targets.sh $(FUZZ) $(FUZZ_SECONDS)

# The plain suite, then the sanitizer suite, each as many tests at once as
# there are cores; the two are not run at once: side by side they would
# share those cores, and the scenarios that wait on a node's answer within
# a bound would become flaky under the sanitizers' load.
# A test that fails is run once more before the suite fails: a few
# scenarios that wait on real processes can miss a bound when the machine
# is loaded, and the log shows every first failure all the same.
test: build build-asan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --repeat until-pass:2
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) --repeat until-pass:2
	$(MAKE) --no-print-directory fuzz

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(RUN) $(BUILD) $(ASAN) $(FUZZ) $(MAKEGEN)
