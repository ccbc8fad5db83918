// Linked into every libFuzzer program: a fuzzing build must run with AddressSanitizer and
// UndefinedBehaviorSanitizer, or reads past a buffer that happen not to crash go unseen.
#if !defined(__has_feature)
#error "libFuzzer programs are built with clang"
#else
#if !__has_feature(address_sanitizer)
#error "libFuzzer programs must be built with -fsanitize=address"
#endif
#if !__has_feature(undefined_behavior_sanitizer)
#error "libFuzzer programs must be built with -fsanitize=undefined"
#endif
#endif
