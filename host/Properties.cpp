// Properties by name: getter and setter functions, or direct access at an
// offset in the instance record.
#include <cstring>

#include "HostInternal.h"

namespace vthost {

// Both names are stored in lower case because findProperty compares them so. A class inside a
// module must be given by its qualified name.
void Host::hideProperty(std::string_view className, std::string_view property) {
  hiddenProperties_.emplace_back(Lower(className), Lower(property));
}

// The object's own class is searched first, so a subclass's property hides one of the same name
// above it.
const PropertyInfo* Host::findProperty(REALobject obj, std::string_view name) const {
  for (const ClassInfo* c = classOf(obj); c; c = c->super) {
    for (const PropertyInfo& p : c->properties) {
      if (!EqualsNoCase(p.name, name)) continue;
      for (const auto& hidden : hiddenProperties_) {
        // Hiding goes by the class that declares the property. A hit ends the search, so a
        // property of that name higher up does not show through.
        if (hidden.second == Lower(name) && hidden.first == Lower(c->qualifiedName())) return nullptr;
      }
      return &p;
    }
  }
  return nullptr;
}

namespace {

// A direct property's offset counts from the record of the class that declared it, which may be a
// superclass of the object's class. The match is by address, since findProperty returned a pointer
// into one of these very lists.
const ClassInfo* OwnerOf(const Host& h, REALobject obj, const PropertyInfo* p) {
  for (const ClassInfo* c = h.classOf(obj); c; c = c->super) {
    for (const PropertyInfo& q : c->properties) {
      if (&q == p) return c;
    }
  }
  return nullptr;
}

// Converts a value of kind `from` at `src` to kind `to` at `dst`.
bool ConvertValue(Kind from, const void* src, Kind to, void* dst, bool convert) {
  if (from == to) {
    std::memcpy(dst, src, WidthOf(to));
    return true;
  }
  // Only integers convert into one another; strings, objects and floating-point values need the
  // exact kind.
  if (!convert || !IsInteger(from) || !IsInteger(to)) return false;
  StoreInteger(to, dst, LoadSigned(from, src));
  return true;
}

}  // namespace

bool Host::getProperty(REALobject obj, std::string_view name, Kind kind, void* out, bool convert) {
  const PropertyInfo* p = findProperty(obj, name);
  if (!p || !p->rec->getter) return false;
  Kind declared = kindOf(p->type, false).kind;
  // Kinds are settled before the getter runs. A mismatch found afterwards would already have had
  // the getter's side effects, and would lose a reference it returned.
  if (declared == Kind::Unknown || (declared != kind && !(convert && IsInteger(declared) && IsInteger(kind)))) {
    return false;
  }
  const ClassInfo* owner = OwnerOf(*this, obj, p);
  intptr_t param = p->rec->param;
  unsigned char buf[8] = {};
  if (IsDirect(p->rec->getter)) {
    // The address is object plus class offset plus param: a class at offset 32 with param 8 has
    // its field at byte 40.
    std::memcpy(buf, reinterpret_cast<char*>(obj) + owner->offset + param, WidthOf(declared));
    if (declared == Kind::Str) {
      REALstring s;
      std::memcpy(&s, buf, 8);
      // The caller is given its own reference, because the field keeps the one it has. The results
      // of getter functions get no extra lock.
      lockString(s);
    } else if (declared == Kind::Obj) {
      REALobject o;
      std::memcpy(&o, buf, 8);
      lockObject(o);
    }
  } else {
    // The function pointer must be called with the return width the declared type has. Signed and
    // unsigned kinds share a case since only the bits are copied; floating-point kinds have their
    // own because common calling conventions return them in other registers.
    REALproc g = p->rec->getter;
    switch (declared) {
      case Kind::Bool:
      case Kind::I8:
      case Kind::U8: {
        auto v = reinterpret_cast<uint8_t (*)(REALobject, intptr_t)>(g)(obj, param);
        std::memcpy(buf, &v, 1);
        break;
      }
      case Kind::I16:
      case Kind::U16: {
        auto v = reinterpret_cast<uint16_t (*)(REALobject, intptr_t)>(g)(obj, param);
        std::memcpy(buf, &v, 2);
        break;
      }
      case Kind::I32:
      case Kind::U32: {
        auto v = reinterpret_cast<uint32_t (*)(REALobject, intptr_t)>(g)(obj, param);
        std::memcpy(buf, &v, 4);
        break;
      }
      case Kind::F32: {
        auto v = reinterpret_cast<float (*)(REALobject, intptr_t)>(g)(obj, param);
        std::memcpy(buf, &v, 4);
        break;
      }
      case Kind::F64: {
        auto v = reinterpret_cast<double (*)(REALobject, intptr_t)>(g)(obj, param);
        std::memcpy(buf, &v, 8);
        break;
      }
      // The remaining kinds, strings and objects among them, travel as eight bytes.
      default: {
        auto v = reinterpret_cast<uint64_t (*)(REALobject, intptr_t)>(g)(obj, param);
        std::memcpy(buf, &v, 8);
      }
    }
  }
  return ConvertValue(declared, buf, kind, out, convert);
}

bool Host::setProperty(REALobject obj, std::string_view name, Kind kind, const void* in, bool convert) {
  const PropertyInfo* p = findProperty(obj, name);
  if (!p || !p->rec->setter) return false;
  Kind declared = kindOf(p->type, false).kind;
  unsigned char buf[8] = {};
  // Converting first means that a value of the wrong kind leaves the field untouched and the
  // setter uncalled.
  if (declared == Kind::Unknown || !ConvertValue(kind, in, declared, buf, convert)) return false;
  const ClassInfo* owner = OwnerOf(*this, obj, p);
  intptr_t param = p->rec->param;
  // Getter and setter are tested separately, so a property can be read directly and still be
  // written through a function.
  if (IsDirect(p->rec->setter)) {
    char* field = reinterpret_cast<char*>(obj) + owner->offset + param;
    if (declared == Kind::Str) {
      REALstring old, now;
      std::memcpy(&old, field, 8);
      std::memcpy(&now, buf, 8);
      // Locking the new value before unlocking the old matters when both are the same string;
      // otherwise its last reference could go while it is being stored. The object case follows
      // the same order.
      lockString(now);
      unlockString(old);
    } else if (declared == Kind::Obj) {
      REALobject old, now;
      std::memcpy(&old, field, 8);
      std::memcpy(&now, buf, 8);
      lockObject(now);
      unlockObject(old);
    }
    std::memcpy(field, buf, WidthOf(declared));
    return true;
  }
  REALproc s = p->rec->setter;
  switch (declared) {
    case Kind::Bool:
    case Kind::I8:
    case Kind::U8:
      reinterpret_cast<void (*)(REALobject, intptr_t, uint8_t)>(s)(obj, param, buf[0]);
      break;
    case Kind::I16:
    case Kind::U16: {
      uint16_t v;
      std::memcpy(&v, buf, 2);
      reinterpret_cast<void (*)(REALobject, intptr_t, uint16_t)>(s)(obj, param, v);
      break;
    }
    case Kind::I32:
    case Kind::U32: {
      uint32_t v;
      std::memcpy(&v, buf, 4);
      reinterpret_cast<void (*)(REALobject, intptr_t, uint32_t)>(s)(obj, param, v);
      break;
    }
    case Kind::F32: {
      float v;
      std::memcpy(&v, buf, 4);
      reinterpret_cast<void (*)(REALobject, intptr_t, float)>(s)(obj, param, v);
      break;
    }
    case Kind::F64: {
      double v;
      std::memcpy(&v, buf, 8);
      reinterpret_cast<void (*)(REALobject, intptr_t, double)>(s)(obj, param, v);
      break;
    }
    default: {
      uint64_t v;
      std::memcpy(&v, buf, 8);
      reinterpret_cast<void (*)(REALobject, intptr_t, uint64_t)>(s)(obj, param, v);
    }
  }
  // Says only that the value was delivered; setters return nothing, so a refusal inside one stays
  // unseen.
  return true;
}

}  // namespace vthost
