# The two commands that do everything on a fresh Debian machine:
#   make run    installs what is missing, builds, and starts the intro
#   make test   installs what is missing, builds, and runs every test
BUILD ?= build
JOBS ?= $(shell nproc)
PACKAGES := cmake g++ make pkg-config libmikmod-dev libgtest-dev libgmock-dev \
            pulseaudio pulseaudio-utils groff-base dpkg-dev valgrind
PREFIX ?= /usr/local
SUDO := $(if $(filter 0,$(shell id -u)),,sudo)

.PHONY: all deps build run run-silent test install package clean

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

build: deps
	cmake -S . -B $(BUILD) -DINTRO_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cd $(BUILD)/bin && ./intro

run-silent: build
	cd $(BUILD)/bin && ./intro-silent

# Every test on the release build, then again on a build with
# AddressSanitizer and UndefinedBehaviorSanitizer (all but the sound-server
# test, whose timing the sanitizers would distort).
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(BUILD)-sanitize -DCMAKE_BUILD_TYPE=Debug -DINTRO_SANITIZE=ON -DINTRO_WERROR=ON
	cmake --build $(BUILD)-sanitize -j $(JOBS)
	cd $(BUILD)-sanitize && ctest --output-on-failure -j $(JOBS) -E '^Pulse[.]'

# Installs the programs, their data (share/intro) and manual pages under PREFIX.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package in $(BUILD): apt install ./$(BUILD)/intro_*.deb
package: build
	cd $(BUILD) && cpack

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize
