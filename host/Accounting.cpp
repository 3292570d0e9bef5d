// Accounting: lookups, leaks and over-releases.
#include <algorithm>
#include <sstream>

#include "HostInternal.h"

namespace vthost {

// A declaration that was never counted gives 0, and asking adds no entry.
int64_t Host::objectMethodLookups(const std::string& declaration) const {
  auto it = lookups_.find(declaration);
  return it == lookups_.end() ? 0 : it->second;
}

// Returns an empty string when nothing is outstanding, so an empty result means a balanced run.
std::string Host::leakReport() const {
  std::ostringstream out;
  if (!liveStrings_.empty()) {
    out << liveStrings_.size() << " string(s) leaked:";
    int shown = 0;
    for (REALstring s : liveStrings_) {
      // The first five strings are shown. With seven live, the sixth pass finds the counter at 5,
      // writes the dots and stops.
      if (shown++ == 5) {
        out << " ...";
        break;
      }
      // Cuts at 24 bytes, not characters.
      out << " \"" << std::string(s->data, std::min<size_t>(s->length, 24)) << (s->length > 24 ? "...\"" : "\"");
    }
    out << "\n";
  }
  if (!liveObjects_.empty()) {
    out << liveObjects_.size() << " object(s) leaked:";
    for (REALobject o : objectOrder_) out << " " << o->cls->qualifiedName();
    out << "\n";
  }
  if (liveStringData_ != 0) out << liveStringData_ << " string data block(s) not disposed\n";
  if (pictureLocks_ != 0) out << pictureLocks_ << " picture description(s) still locked\n";
  for (const std::string& o : overReleases_) out << "over-release: " << o << "\n";
  return out.str();
}

// Frees the memory of handles already released. No pointer to them may be used afterwards, not
// even to ask whether it is live.
void Host::forgetReleasedHandles() {
  for (void* s : deadStrings_) delete static_cast<REALstringStruct*>(s);
  for (void* o : deadObjects_) std::free(o);
  deadStrings_.clear();
  deadObjects_.clear();
  deadObjectBytes_ = 0;
}

}  // namespace vthost
