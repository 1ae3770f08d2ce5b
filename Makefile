# Set-up and everyday commands; each target installs what a fresh Debian machine lacks first.
BUILD    ?= build
TYPE     ?= Release
JOBS     ?= $(shell nproc)
OUT      ?= out
CMAKE_ARGS ?=
DEMO_ARGS ?=
PREFIX   ?= /usr/local

.PHONY: all deps configure build test demo bench format install clean docs pictures

# The build's own make calls print no "Entering directory" lines.
MAKEFLAGS += --no-print-directory

all: build

deps:
	@scripts/deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(TYPE) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# One line per picture and a summary from each program; the library's lines go to
# $(OUT)/library-messages.log (DEMO_ARGS=--verbose shows them as well).
demo: build
	@mkdir -p $(OUT) && rm -f $(OUT)/library-messages.log
	@$(BUILD)/examples/showcase/showcase $(filter --verbose,$(DEMO_ARGS)) $(OUT)
	@$(BUILD)/examples/display-demo/display-demo $(DEMO_ARGS) $(OUT)

# The ratios, then their chart (docs/bench.png) and the figures in the README.
bench: build
	@mkdir -p $(OUT)
	bench/compare $(BUILD)/bench/kuvpixel_bench --ratios=$(OUT)/bench-ratios.tsv | tee $(OUT)/bench.txt
	$(BUILD)/docs/kuv-pictures chart $(OUT)/bench-ratios.tsv docs/bench.png
	scripts/readme-bench $(OUT)/bench.txt

# The README's gallery: the showcase's and the display demo's pictures, made small, in docs/gallery.
GALLERY := showcase-32 gallery-discs gallery-phong gallery-profiles gallery-regions gallery-relief \
	display-plain-75 display-overlay-75
pictures: build
	@mkdir -p $(OUT) docs/gallery
	$(BUILD)/examples/showcase/showcase $(OUT)
	$(BUILD)/examples/display-demo/display-demo $(OUT)
	@for p in $(GALLERY); do \
		$(BUILD)/docs/kuv-pictures thumb $(OUT)/$$p.png docs/gallery/$$p.png 320 || exit 1; \
	done
	@echo "pictures: docs/gallery"

# The API reference from the headers' comments; a warning (an undocumented public member, a
# broken reference) fails it.
VERSION := $(shell sed -n 's/^project.KuvPixel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
docs:
	@KUV_EXTRA_PACKAGES="doxygen python3" scripts/deps.sh
	@rm -rf $(OUT)/docs $(OUT)/docs-warnings.log $(OUT)/docs-include && mkdir -p $(OUT)/docs
	@# The headers as a program includes them: KuvPixel*.h, and the others under kuv/.
	@mkdir -p $(OUT)/docs-include/kuv && for h in KuvPixel*.h; do ln -s $(CURDIR)/$$h $(OUT)/docs-include/$$h; done
	@for d in platform util pixel prefs; do ln -s $(CURDIR)/$$d $(OUT)/docs-include/kuv/$$d; done
	@KUV_DOCS_DIR=$(OUT)/docs KUV_DOCS_INCLUDE=$(abspath $(OUT))/docs-include KUV_VERSION=$(VERSION) \
		doxygen Doxyfile || \
		{ cat $(OUT)/docs-warnings.log >&2; echo "make docs: fix the warnings above" >&2; exit 1; }
	@echo "API reference: $(OUT)/docs/index.html"

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(OUT)
