// Included by the files whose arithmetic must round exactly as the GL
// library's does: from here on no multiply and add may be fused, whatever
// the target offers. Include it after the other headers.
#pragma once
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif
