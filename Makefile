# Front door: `make` builds what the tests need, `make test` sets up the machine, builds and
# runs every native and Wine test, `make demo` runs a real update end to end.
JOBS ?= $(shell nproc)

# The shipped program is the i686 build. Where this machine cannot run 32-bit programs, the
# x86_64 build of the same sources is made too: the Windows tests, the demo and the
# benchmarks run it (scripts/windows-build decides).
WINDOWS_ARCH := $(shell ./scripts/windows-build arch)

.PHONY: all native win32 win64 test bootstrap bench fuzz demo clean format

all: native win32 $(filter win64,$(WINDOWS_ARCH))

bootstrap:
	@./scripts/bootstrap

build/%/Makefile:
	cmake --preset $* >/dev/null

native win32 win64: %: build/%/Makefile
	cmake --build build/$* -j $(JOBS)

test: bootstrap
	@echo "make test: $$(./scripts/windows-build say)"
	$(MAKE) all
	./scripts/run-tests

bench: bootstrap
	@echo "make bench: $$(./scripts/windows-build say)"
	$(MAKE) all
	./scripts/bench

fuzz: bootstrap
	./scripts/fuzz

demo: bootstrap
	@echo "make demo: $$(./scripts/windows-build say)"
	$(MAKE) all
	./scripts/demo

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
