// The text-to-text maps handed to the media platform use phmap's flat map;
// absl's flat_hash_map has the same interface.
#pragma once
#include <absl/container/flat_hash_map.h>

namespace phmap {
template <class K, class V, class Hash = typename absl::flat_hash_map<K, V>::hasher,
          class Eq = typename absl::flat_hash_map<K, V>::key_equal,
          class Alloc = typename absl::flat_hash_map<K, V>::allocator_type>
using flat_hash_map = absl::flat_hash_map<K, V, Hash, Eq, Alloc>;
}  // namespace phmap
