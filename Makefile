# Set-up and everyday commands; each target installs what a fresh Debian machine lacks first.
BUILD    ?= build
TYPE     ?= Release
JOBS     ?= $(shell nproc)
OUT      ?= out
CMAKE_ARGS ?=
DEMO_ARGS ?=

.PHONY: all deps configure build test demo bench format install clean

all: build

deps:
	@scripts/deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(TYPE) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	@mkdir -p $(OUT)
	$(BUILD)/examples/showcase/showcase $(OUT)
	$(BUILD)/examples/display-demo/display-demo $(DEMO_ARGS) $(OUT)

bench: build
	bench/compare $(BUILD)/bench/kuvpixel_bench

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(OUT)
