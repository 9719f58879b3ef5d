// spangridcut as shipped, with hooks for the tests that the shipped plug-in has not: the grid's
// threads forced, and the working memory of every thread refused.
#include "../../geometry/spangridcut.cpp"

// The grid's passes on `threads` threads (0: as many as pay); with `refuse`, every stage of the
// threads fails to get memory from now on (the next call's workspace is the one kept).
extern "C" __attribute__((visibility("default"))) void spangridcutThreads(int threads, int refuse) {
    options.threads = threads > 0 ? static_cast<unsigned>(threads) : 0;
    geometry::Workspace* workspace = kept.take();
    if (workspace == nullptr) return;
    for (geometry::ThreadStage& stage : workspace->stages) {
        // Emptied first, so that every thread's stage must grow, and fails: with memory kept
        // from an earlier call, the thread that happens to do all the work (helpers that wake
        // late are left out) would need none and the call would succeed.
        if (refuse != 0) stage.release();
        stage.refuse(refuse != 0);
    }
    kept.give(workspace);
}
