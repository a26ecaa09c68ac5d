#include "chat/cpu_threadpool.h"

#include <ggml-cpu.h>

#include <map>
#include <mutex>
#include <utility>

namespace velmora {

namespace {

// The pool of `group` with `n_threads` threads, made (parked) on first use;
// null when the library cannot make it.
ggml_threadpool* pool_for(CpuPoolGroup group, int n_threads) {
  static std::mutex mutex;
  // Never destroyed: workers may still be parked in the pools when the
  // process exits.
  static auto* pools = new std::map<std::pair<CpuPoolGroup, int>, ggml_threadpool*>();
  std::lock_guard<std::mutex> lock(mutex);
  ggml_threadpool*& pool = (*pools)[{group, n_threads}];
  if (!pool) {
    ggml_threadpool_params params = ggml_threadpool_params_default(n_threads);
    params.paused = true;  // the first graph wakes it
    pool = ggml_threadpool_new(&params);
  }
  return pool;
}

}  // namespace

void attach_cpu_threadpool(LlamaContextPtr& ctx, CpuPoolGroup group) {
  if (!ctx) return;
  const int n_threads = llama_n_threads(ctx.get());
  const int n_threads_batch = llama_n_threads_batch(ctx.get());
  if (n_threads < 1 || n_threads_batch < 1) return;
  ggml_threadpool* pool = pool_for(group, n_threads);
  ggml_threadpool* batch_pool =
      n_threads_batch == n_threads ? pool : pool_for(group, n_threads_batch);
  if (!pool || !batch_pool) return;
  llama_attach_threadpool(ctx.get(), pool, batch_pool);
  ctx.get_deleter().pool = pool;
  ctx.get_deleter().batch_pool = batch_pool;
}

}  // namespace velmora
