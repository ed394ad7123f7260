# The two commands that do everything on a fresh Debian machine:
#   make run    installs what is missing, builds, and starts the intro
#   make test   installs what is missing, builds, and runs every test
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
# desktop-file-utils and appstream: the package test validates the desktop entry and the metadata.
PACKAGES := cmake g++ make pkg-config libmikmod-dev libasound2-dev libpulse-dev libgtest-dev libgmock-dev \
            pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber dbus libasound2-plugins \
            groff-base dpkg-dev valgrind \
            clang libclang-rt-14-dev clang-format clang-tidy lintian python3 tmux \
            desktop-file-utils appstream
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 20
SUDO := $(if $(filter 0,$(shell id -u)),,sudo)

.PHONY: all deps build run run-silent test realtime-tests release-tests sanitize-tests lint fuzz \
        tsan install package clean
SOURCES := $(wildcard toolkit/*.cpp effects/*.cpp driver/*.cpp music/*.cpp programs/*.cpp)
FORMATTED := $(wildcard toolkit/*.[ch]* effects/*.[ch]* driver/*.[ch]* music/*.[ch]* programs/*.cpp \
               tests/*.[ch]* tests/fuzz/*.cpp tools/*.cpp)

all: build

# Installs the Debian packages that are not installed yet (none when all are).
deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends $$missing; \
	fi

# The build looks for its data in /usr/share/games/intro once installed, the
# place the Debian package puts it (`make install` builds for its PREFIX in a
# folder of its own).
build: deps
	cmake -S . -B $(BUILD) -DINTRO_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cd $(BUILD)/bin && ./intro

run-silent: build
	cd $(BUILD)/bin && ./intro-silent

# Every test: on the release build, the fuzz targets for FUZZ_SECONDS each,
# then the tests again on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, all but those labelled realtime, whose timing
# the sanitizers would distort, and package, which check packaging rather
# than memory (tests/CMakeLists.txt labels every test), and the music's tests
# under ThreadSanitizer. The steps overlap where one mostly waits and
# another computes: once the release build is done, its realtime tests run
# beside all the rest, REALTIME_JOBS at once (each brings its own sound
# servers and files, and they mostly wait for sound and the clock: eight
# keep about half a core busy); its other tests beside the lint and the
# fuzzing; then the two sanitizer builds and their tests. The steps that
# compute run at the lowest priority (nice 19), so that the realtime tests,
# which measure frame rates and sound against the clock, get the processor
# the moment they need it however busy the machine is. Each step's output
# comes whole when it ends, the realtime tests' last. (BUILT=1 leaves out
# the release build, done once before they start.)
REALTIME_JOBS ?= 8
test: build
	@status=0; \
	$(MAKE) --no-print-directory BUILT=1 realtime-tests > $(BUILD)/realtime-tests.log 2>&1 & \
	realtime=$$!; \
	nice -n 19 $(MAKE) --no-print-directory -j3 -Otarget BUILT=1 release-tests lint fuzz || status=$$?; \
	nice -n 19 $(MAKE) --no-print-directory -j2 -Otarget sanitize-tests tsan || status=$$?; \
	wait $$realtime || status=1; \
	echo "--- The realtime tests, run beside the rest:"; cat $(BUILD)/realtime-tests.log; \
	exit $$status

RELEASE_BUILD := $(if $(BUILT),,build)

realtime-tests: $(RELEASE_BUILD)
	cd $(BUILD) && ctest --output-on-failure -L realtime -j $(REALTIME_JOBS)

release-tests: $(RELEASE_BUILD)
	cd $(BUILD) && ctest --output-on-failure -LE realtime -j $(JOBS)

sanitize-tests: deps
	cmake -S . -B $(BUILD)-sanitize -DCMAKE_BUILD_TYPE=Debug -DINTRO_SANITIZE=ON -DINTRO_WERROR=ON
	MAKEFLAGS= cmake --build $(BUILD)-sanitize -j $(JOBS)
	cd $(BUILD)-sanitize && ctest --output-on-failure -j $(JOBS) -LE 'realtime|package'

# The music's player thread and the frame loop under ThreadSanitizer: the
# music's tests against the fake library, whose outputs call into it from
# threads of their own as the real ones do; every way out of `intro` linked
# with the fake library against every state of its output, as whole
# processes; and `intro` itself started and ended.
TSAN_TARGETS := music_tests intro music_module intro_with_fake_output ways_out_tests
TSAN_TESTS := ^(Music[.]|Shuffled[.]music_tests$$|FakeOutput/WaysOut[.]|EndOfInput[.]|InPlaceWithStandardErrorOnTheTerminal[.]|IntroItself[.])
tsan: deps
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINTRO_TSAN=ON -DINTRO_WERROR=ON
	MAKEFLAGS= cmake --build $(BUILD)-tsan -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(BUILD)-tsan && ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# Fails on an include between the layers that tools/check_layers.py does not
# allow, on a file out of format and on any clang-tidy finding in the program
# and its headers. The compile commands are GCC's, hence the two extra
# arguments; the "N warnings generated." lines count what clang-tidy found
# in system headers and dropped, so they are not shown. JOBS clang-tidy
# processes at once, a few files each.
lint: $(RELEASE_BUILD)
	python3 tools/check_layers.py
	clang-format --dry-run --Werror $(FORMATTED)
	set -o pipefail; printf '%s\n' $(SOURCES) | xargs -P $(JOBS) -n 3 clang-tidy -p $(BUILD) --quiet \
	  --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-ignored-optimization-argument 2>&1 \
	  | sed -E '/^[0-9]+ warnings? generated\.$$/d'

# Each fuzz target for FUZZ_SECONDS, from the seed corpus in tests/fuzz/corpus
# (copied, so the seeds stay as they are), JOBS targets at once, each on a
# core of its own. Longer: make fuzz FUZZ_SECONDS=3600
FUZZ_TARGETS := dialogue text line
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DINTRO_FUZZ=ON -DINTRO_TESTS=OFF -DINTRO_LTO=OFF -DINTRO_WERROR=ON
	MAKEFLAGS= cmake --build $(BUILD)-fuzz -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@for target in $(FUZZ_TARGETS); do \
	  corpus=$(BUILD)-fuzz/corpus/$$target; mkdir -p $$corpus; \
	  cp tests/fuzz/corpus/$$target/* $$corpus/; \
	done; \
	status=0; \
	printf '%s\n' $(FUZZ_TARGETS) | xargs -P $(JOBS) -I TARGET sh -c \
	  'echo "fuzzing TARGET for $(FUZZ_SECONDS) s"; \
	   exec $(BUILD)-fuzz/bin/fuzz_TARGET -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	     -artifact_prefix=$(BUILD)-fuzz/ $(BUILD)-fuzz/corpus/TARGET > $(BUILD)-fuzz/TARGET.log 2>&1' \
	  || status=1; \
	for target in $(FUZZ_TARGETS); do \
	  echo "fuzz_$$target:"; \
	  grep -E '^(stat::number_of_executed_units|==|SUMMARY|INFO: Seed)|ERROR' $(BUILD)-fuzz/$$target.log; \
	done; \
	exit $$status

# Installs the programs (PREFIX/games), their data (PREFIX/share/games/intro,
# where they look for it) and the manual pages, from a build for PREFIX.
install: deps
	cmake -S . -B $(BUILD)-install -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DINTRO_TESTS=OFF
	cmake --build $(BUILD)-install -j $(JOBS)
	cmake --install $(BUILD)-install

# A Debian package in $(BUILD): apt install ./$(BUILD)/intro_*.deb
package: build
	cd $(BUILD) && cpack

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize $(BUILD)-fuzz $(BUILD)-install $(BUILD)-tsan
