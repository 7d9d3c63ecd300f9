# The two commands of the README, plus the benchmarks.
JOBS ?= $(shell nproc)

.PHONY: run test bench deps release clean

deps:
	@scripts/install-deps

release: deps
	@cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build/release -j $(JOBS) --target hollowmere

run: release
	./build/release/hollowmere

test: deps
	@cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DHM_SANITIZE=ON >/dev/null
	@cmake --build build/test -j $(JOBS)
	@cd build/test && ctest --output-on-failure -j $(JOBS)

bench: deps
	@cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DHM_BENCH=ON >/dev/null
	@cmake --build build/bench -j $(JOBS)
	@for b in build/bench/bench_*; do if [ -f "$$b" ] && [ -x "$$b" ]; then "$$b" || exit 1; fi; done

clean:
	rm -rf build
