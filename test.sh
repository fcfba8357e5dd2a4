#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test three ways: a normal
# build with warnings as errors, an AddressSanitizer+UndefinedBehaviorSanitizer
# build, and the host layer's threading tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh
tovarin_ensure_packages
jobs=$(nproc)
# A failed ctest pass ends the log with the end of what its failed tests wrote,
# so that the last lines of a long log say why, not only which; so does a
# retried pass (below) in which a test failed once.
on_failure() {
    case "$BASH_COMMAND" in
    *" --test-dir "*)
        sh tools/ctest_failures.sh "$(printf '%s\n' "$BASH_COMMAND" | sed -n 's/.* --test-dir \([^ ]*\).*/\1/p')" ;;
    esac
}
trap on_failure ERR
# The sleep, timer and timed-wait tests measure wall-clock periods on a machine
# shared with the whole suite, the sample's golden run counts the frames the
# frame clock has presented when the title looks, and the two-player runs meet
# two launchers and a relay under the rooms scene's timed waits: they run on
# their own after the rest, and only they get a second run before they count as
# failed (a real fault fails both; a first run that failed is still reported at
# the end of its pass). Every other test, and everything under ThreadSanitizer,
# counts on its first run: a fault or race seen once fails the run.
timing='Lv2Timer|Lv2Sleep|Timeout|TimedWait|DoNotRestart|SampleRun\.BootsTheEntry|SampleRun\.TwoPlayersOnline'

echo "== build (warnings as errors)"
tovarin_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build/release -j"$jobs" --output-on-failure --timeout 300 -E "$timing"
ctest --test-dir build/release --output-on-failure --repeat until-pass:2 --timeout 300 -R "$timing"
sh tools/ctest_failures.sh build/release

echo "== the renderer under the Vulkan validation layer"
# The graphics layer's and the renderer's suites, the shader floor's tests on
# lavapipe and the sample's runs with pictures once more, each finding of the
# validation layer ending the process (GPU_VALIDATION=exit).
export GPU_VALIDATION=exit
ctest --test-dir build/release -j"$jobs" --output-on-failure --timeout 300 -L '^(test_gpu|test_d3d12)$' -E "$timing"
ctest --test-dir build/release -j"$jobs" --output-on-failure --timeout 300 -R 'OnLavapipe|Sample[A-Za-z]*Picture|FrameClockRenderer'
ctest --test-dir build/release --output-on-failure --repeat until-pass:2 --timeout 300 -L '^test_launcher$' -R "$timing"
sh tools/ctest_failures.sh build/release
unset GPU_VALIDATION

echo "== build (AddressSanitizer + UndefinedBehaviorSanitizer)"
tovarin_build build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVARIN_SANITIZE=address,undefined -DTOVARIN_BENCH=OFF
ASAN_OPTIONS=detect_leaks=0:allow_user_segv_handler=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/asan -j"$jobs" --output-on-failure --timeout 600 -E "$timing"
ASAN_OPTIONS=detect_leaks=0:allow_user_segv_handler=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/asan --output-on-failure --repeat until-pass:2 --timeout 600 -R "$timing"
sh tools/ctest_failures.sh build/asan

echo "== threading tests (ThreadSanitizer)"
tovarin_build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVARIN_SANITIZE=thread -DTOVARIN_BENCH=OFF -- test_host test_lv2 test_ppu test_spu test_spurs test_gcm test_media test_sysutil test_net test_rsx_shaders test_d3d12 test_rsx_alt
# The host layer, the kernel objects, the PPU threads and calls, the whole
# reservation suite, the SPU channels, DMA and lock-line atomics, the SPU
# thread groups, their runs and event ports, task starts racing one another,
# the job chains on their lanes, the job
# queues' producers, waiters and joins, the graphics
# runtime's fence queue and SPU command-block ring, the sysutil pump's
# producers and pumping threads, the relay client's route, filter and punch
# beside its pump, Matching2's context table beside its pushes, network
# control's and the resolver's tables and the fake user name beside their
# readers, an HTTP receive woken by an abort on another thread, the media
# libraries' tracks, decoders,
# demuxers, players and flips, the texture pack's dump writer and
# replacement loaders, the renderer's stall watch sampling waiting threads, and
# the alternative renderers' display-buffer records read while rewritten.
# Left out: the sleep and timer suites, whose wall-clock tolerances do not
# survive TSan's slowdown (they run in the two builds above), and the suites
# around translated code's plain guest-memory accesses, which race by design.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build/tsan -j"$jobs" --output-on-failure --timeout 600 -L '^test_host$'
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build/tsan -j"$jobs" --output-on-failure --timeout 600 -L '^test_lv2$' -E 'Lv2Timer|Lv2Sleep'
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build/tsan -j"$jobs" --output-on-failure --timeout 600 -L '^test_ppu$' -R 'PpuThread|GuestCall|IndirectCall|Registry|Hle|PpuResv'
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build/tsan -j"$jobs" --output-on-failure --timeout 600 -L '^test_spu$' -R 'SpuChannels|SpuCoherence|SpuMfc|SpuAtomic|SpuGroup|SpuPorts|SpuDiagSwitches|SpuSampleScenarios|SpuRaw|SpuOverlay|SpuInterpThread|SpuInterp\.AReceiveStop|SpuFrontier\.EmittersRacing|SpuLockstep|SpuDiagnostics\.Concurrent|SpuTaskStress'
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build/tsan -j"$jobs" --output-on-failure --timeout 600 -L '^test_spurs$' -R 'SpursJobChain|SpursJobRunner|SpursJcProf|SpursJqStress|SpursJqGenerations|SpursJq\.TwoJoins|SpursWorkloadStress|SpursPmStress|SpursInfo\.GetWorkloadInfoNeverAnswersATornRecord|SpursTaskStress|SpursEventFlagStress'
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build/tsan -j"$jobs" --output-on-failure --timeout 600 -L '^test_gcm$' -R 'GcmSync|SpuPutsAtOnce'
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build/tsan -j"$jobs" --output-on-failure --timeout 600 -L '^test_sysutil$' -R 'SysutilEvents|CellPad|CellMsgDialog|ZflFps|ZflTweaks\.PadThreads|CellSheap\.Threads|CellKb\.HostKeys|CellMouse\.HostMotion'
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build/tsan -j"$jobs" --output-on-failure --timeout 600 -L '^test_media$' -R 'CellAudio|CellAtrac|CellAdec|CellDmux|CellVdec|CellSail|CellResc|MovieStress|CellFont\.Threads|ImgDec\.Threads'
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build/tsan -j"$jobs" --output-on-failure --timeout 600 -L '^test_net$' -R 'RelmClient\.(RouteFilterAndPunch|AMemberStreamIsSpliced)|NetSocket\.(CloseWakesAThreadBlocked|SomeCallsFromManyThreads)|M2Threads\.|NpTus\.DataAndTitleContextsFromSeveralThreads|NpTrophy\.ContextsAndHandlesFromSeveralThreads|NetCtl\.Threads|NpManager\.TheFakeUserName|CellHttp\.AnAbortWakes'
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build/tsan -j"$jobs" --output-on-failure --timeout 600 -L '^test_rsx_shaders$' -R 'TexDumpWriter|TexReplace\.|TexPack\.|RsxAltRewrites\.TwoThreads'
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build/tsan -j"$jobs" --output-on-failure --timeout 600 -L '^test_d3d12$' -R 'D3d12StallWatch|D3d12Reports.TheCompileCounters'
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build/tsan -j"$jobs" --output-on-failure --timeout 600 -L '^test_rsx_alt$' -R 'RsxAltEntry|RsxEngineEntry\.DisplayBuffersAndFlipsSetFromATitleThread|LiveDrawExclusion|LdBlitTrace\.BlitsWait|LiveDrawMethodExclusion|LdMovieThreads|LdPresentTrace\.TheFpsQuery|LdDiagTrace\.TheProbeCameraIsNeverReadTorn|LdDiagProbe\.TouchedSurfaces'
