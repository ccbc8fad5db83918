/*
 * Loads two shared libraries with dlopen, at paths the build supplies as MOXUTIL_PATH and
 * QUABMAKE_PATH. Through dlsym it checks that each library has its own moxmalloc and moxfree. It
 * also checks that a memory hook installed through one library's MOXSetMemory is not seen by the
 * other, and which names each library exports. Library closes its handle on destruction, and get
 * turns a looked-up symbol into the requested function pointer type.
 */
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace {

struct Library {
  // RTLD_LOCAL keeps each library's symbols out of the global scope, so the same name looked up
  // through each handle can resolve separately. RTLD_NOW makes unresolved references fail here
  // rather than at first call. A failed open leaves handle null, which every test asserts on
  // before use.
  explicit Library(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle) dlclose(handle);
  }
  template <typename F>
  F get(const char* name) const {
    // dlsym gives null for an absent name, so the returned pointer is null and the caller must
    // check it before calling.
    return reinterpret_cast<F>(dlsym(handle, name));
  }
  void* handle;
};

using SetMemory = void (*)(void* (*)(size_t), void (*)(void*));
using Malloc = void* (*)(uint32_t);
using Free = void (*)(void*);

// Counts calls into counting_alloc, which the test installs in one library only.
int g_hook_calls = 0;
void* counting_alloc(size_t) {
  ++g_hook_calls;
  return nullptr;  // let the standard heap serve the request
}

TEST(SharedLibraries, EachKeepsItsOwnMemoryHooks) {
  Library util(MOXUTIL_PATH), make(QUABMAKE_PATH);
  ASSERT_TRUE(util.handle) << dlerror();
  ASSERT_TRUE(make.handle) << dlerror();
  auto make_set = make.get<SetMemory>("MOXSetMemory");
  auto make_malloc = make.get<Malloc>("moxmalloc");
  auto make_free = make.get<Free>("moxfree");
  auto util_malloc = util.get<Malloc>("moxmalloc");
  auto util_free = util.get<Free>("moxfree");
  ASSERT_TRUE(make_set && make_malloc && make_free && util_malloc && util_free);
  // If both handles resolved to the same moxmalloc, the hook counts below could not tell the
  // libraries apart.
  ASSERT_NE(reinterpret_cast<void*>(make_malloc), reinterpret_cast<void*>(util_malloc));

  // Only an allocation hook is installed; the free hook is left null.
  make_set(counting_alloc, nullptr);
  make_free(make_malloc(100));
  // One allocation through the hooked library must go through counting_alloc exactly once.
  EXPECT_EQ(g_hook_calls, 1);
  util_free(util_malloc(100));
  EXPECT_EQ(g_hook_calls, 1) << "the media library must not use the encoder library's hooks";
  // Removes the hook before the handle closes at the end of the scope.
  make_set(nullptr, nullptr);
}

TEST(SharedLibraries, EncoderLibraryExportsOnlyItsOwnInterface) {
  Library make(QUABMAKE_PATH);
  ASSERT_TRUE(make.handle) << dlerror();
  // These names must be present in the encoder library.
  for (const char* name : {"MOXSetMemory", "moxmalloc", "moxfree", "MOXTimerRead"})
    EXPECT_NE(dlsym(make.handle, name), nullptr) << name;
  // These names must be absent; dlsym returns null for each of them.
  for (const char* name : {"GCDNums", "atofr", "MOXCommandText", "YUV_init"})
    EXPECT_EQ(dlsym(make.handle, name), nullptr) << name;
}

TEST(SharedLibraries, MediaLibraryExportsSoundAndGraphicsInputAndOutput) {
  Library util(MOXUTIL_PATH);
  ASSERT_TRUE(util.handle) << dlerror();
  // Each listed name must resolve in the media library.
  for (const char* name : {"CSFileOpen", "CSFileSetOutput", "CSFilePut", "CSFileClose", "CSFileCommandline",
                           "SFileOpen", "SFileGet", "SFileReset", "SFileClose", "SFileCommandLine", "GFileOpen",
                           "GFileGet", "GFileReset", "GFileClose", "GFileCommandLine", "HuffOpen", "MOXOFlicCreate",
                           "MOXOFlicPutNext", "MOXOFlicClose"})
    EXPECT_NE(dlsym(util.handle, name), nullptr) << name;
}

}  // namespace
