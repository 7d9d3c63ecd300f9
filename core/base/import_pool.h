// The worker pool of a batch import: every file of a batch is measured
// (opened, copied beside the library, probed, its peaks and digest taken) on
// one of several workers, while the steps that decide the outcome run on the
// calling thread in the batch's own order, each as soon as its file's
// measuring has finished. So a batch gives the same results, rows and names
// as one file after another, only sooner.
#pragma once

#include <cstddef>
#include <functional>

namespace hm::core {

// How many workers a batch of `items` files gets: the machine's cores (or
// the count set below), never more than the files.
size_t import_worker_count(size_t items);

// Sets the number of workers every later batch gets; 0 goes back to the
// machine's cores. Tests use 1 to run a batch one file after another.
void set_import_workers(size_t workers);

// Runs measure(i) for every i below `count` on the pool and commit(i) on
// the calling thread for i = 0, 1, ... in order, each once its measure(i)
// has returned. The workers run ahead of the commits by a few files only,
// so the copies waiting for their turn stay few. Both functions must not
// throw; when a commit does anyway, no further file is started, the
// workers are joined and the exception goes on.
void measure_then_commit_in_order(size_t count, const std::function<void(size_t)>& measure,
                                  const std::function<void(size_t)>& commit);

}  // namespace hm::core
