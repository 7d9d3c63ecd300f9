# The two commands of the README, plus the benchmarks.
JOBS ?= $(shell nproc)

PREFIX ?= /usr/local
# The binary to install; the release build unless another is named.
BIN ?= build/release/hollowmere
BINDIR = $(DESTDIR)$(PREFIX)/bin
APPSDIR = $(DESTDIR)$(PREFIX)/share/applications
ICONDIR = $(DESTDIR)$(PREFIX)/share/icons/hicolor/scalable/apps

.PHONY: run test bench deps release clean install uninstall

deps:
	@scripts/install-deps

release: deps
	@cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build/release -j $(JOBS) --target hollowmere

run: release
	./build/release/hollowmere

# The benchmark programs are built here too, not run, so a change that breaks
# one shows at once.
#
# Where the compiler cache is still empty (a fresh machine, as CI is), filling
# it cost about a fifth of the sanitizer build and gives nothing back, so that
# build runs without it there.
CCACHE_OFF = $(if $(wildcard $(or $(CCACHE_DIR),$(HOME)/.cache/ccache)/*),,CCACHE_DISABLE=1)
test: deps
	@cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DHM_SANITIZE=ON -DHM_BENCH=ON >/dev/null
	@$(CCACHE_OFF) cmake --build build/test -j $(JOBS)
	@cd build/test && ctest --output-on-failure -j $(JOBS)

bench: deps
	@cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DHM_BENCH=ON >/dev/null
	@cmake --build build/bench -j $(JOBS)
	@for b in build/bench/bench_*; do if [ -f "$$b" ] && [ -x "$$b" ]; then "$$b" || exit 1; fi; done

# The binary, a desktop entry for the application menu and the icon in the
# hicolor theme, under PREFIX (default /usr/local). The entry is named after
# the application id, which is also the window's class and the entry's
# StartupWMClass, so docks and taskbars tie the window to its launcher.
APP_ID = app.hollowmere.Hollowmere

install: $(if $(filter build/release/hollowmere,$(BIN)),release)
	install -D -m 755 $(BIN) $(BINDIR)/hollowmere
	install -d $(APPSDIR)
	rm -f $(APPSDIR)/hollowmere.desktop
	sed 's|@BINDIR@|$(PREFIX)/bin|g' app/assets/hollowmere.desktop > $(APPSDIR)/$(APP_ID).desktop
	chmod 644 $(APPSDIR)/$(APP_ID).desktop
	install -D -m 644 app/assets/hollowmere.svg $(ICONDIR)/hollowmere.svg
	-@command -v update-desktop-database >/dev/null && update-desktop-database -q $(APPSDIR) || true
	-@command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -t $(DESTDIR)$(PREFIX)/share/icons/hicolor || true

uninstall:
	rm -f $(BINDIR)/hollowmere $(APPSDIR)/$(APP_ID).desktop $(APPSDIR)/hollowmere.desktop $(ICONDIR)/hollowmere.svg
	-@command -v update-desktop-database >/dev/null && update-desktop-database -q $(APPSDIR) || true

clean:
	rm -rf build
