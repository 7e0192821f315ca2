// Runs one function on a thread of its own with a given stack size and waits
// for it. Start-up builds the application context this way (8 MiB stack).
#pragma once
#include <cstddef>
#include <functional>
#include <string>

namespace morvik {

inline constexpr size_t kContextThreadStack = 8u * 1024u * 1024u;

// Returns false with `error` set ("unable to create thread with 8MiB stack: ...")
// when the thread cannot be created; otherwise runs `fn` there and joins it.
bool run_on_sized_thread(const char* name, size_t stack_bytes, const std::function<void()>& fn, std::string& error);

// The stack size of the calling thread, as the thread's attributes report it.
size_t current_thread_stack_size();

}  // namespace morvik
