/*
 * Starts a pthread with a chosen stack size, blocks until its function has returned, and reports
 * set-up errors as text.
 */
#include "lib/context_thread.hpp"

#include <pthread.h>

#include <cstring>

namespace morvik {

namespace {

struct ThreadArgs {
  const char* name;
  const std::function<void()>* fn;
};

void* thread_main(void* p) {
  auto* a = static_cast<ThreadArgs*>(p);
  // Linux takes at most 15 characters for a thread name; a longer one is not set.
  pthread_setname_np(pthread_self(), a->name);
  (*a->fn)();
  return nullptr;
}

}  // namespace

bool run_on_sized_thread(const char* name, size_t stack_bytes, const std::function<void()>& fn, std::string& error) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  // The new thread borrows args and the caller's fn; the join below keeps both alive until it has
  // finished.
  ThreadArgs args{name, &fn};
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &args);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    error = "unable to create thread with 8MiB stack: " + std::string(std::strerror(rc));
    return false;
  }
  pthread_join(thread, nullptr);
  return true;
}

size_t current_thread_stack_size() {
  pthread_attr_t attr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

}  // namespace morvik
