// The CPU threadpools of the llama.cpp contexts. Each pool is made on first
// use and kept until the process ends, so a decode hands its work to threads
// that are already running instead of starting and stopping them every time.
#pragma once

#include "chat/llama_ops.h"

namespace velmora {

// Contexts of one group never compute at the same time: the chat group (the
// reply and the side completion) runs under the chat-model lock, the embedding
// group under the embedding-model lock. An embedding can run while a reply
// does, so each group has pools of its own: one pool runs one graph at a time.
enum class CpuPoolGroup { Chat, Embedding };

// Attaches the group's pools for the context's generation and batch thread
// counts (a pool serves exactly its own thread count) and has the context's
// deleter park them again once the context is freed, so that no worker spins
// while the app is idle. Nothing happens for a null context. The context must
// be used and freed under the group's lock.
void attach_cpu_threadpool(LlamaContextPtr& ctx, CpuPoolGroup group);

}  // namespace velmora
