// Resource accounting: what each module holds, reported if left after rmmod.
#include "internal.h"

#include <algorithm>
#include <cstdlib>

namespace simk {

namespace {

// Keeps account of what modules hold, in two forms: single resources, one per category and
// address, and counted references, a list of holders per object. Other parts add and remove
// entries as resources come and go, and leaks_of() lists what a module still holds when it is
// unloaded. A null owner means the kernel.
struct Tracker {
    std::map<std::pair<int, const void *>, Res> single;
    std::unordered_map<const void *, std::vector<Res>> refs;
};
Tracker &T()
{
    static Tracker *t = new Tracker;
    return *t;
}

}  // namespace

// ---- resources ----
void track(Cat cat, const void *key, const std::string &what, Module *owner, size_t size)
{
    // Tracking the same category and address again replaces the earlier record.
    T().single[{int(cat), key}] = Res{what, owner, size};
}

// False means nothing was tracked under this key, which lets a caller notice a second release.
bool untrack(Cat cat, const void *key)
{
    return T().single.erase({int(cat), key}) != 0;
}

// The pointer is good until the entry is untracked or the tracker is reset.
const Res *tracked(Cat cat, const void *key)
{
    auto it = T().single.find({int(cat), key});
    return it == T().single.end() ? nullptr : &it->second;
}

void ref_get(const void *obj, const std::string &what, Module *owner)
{
    T().refs[obj].push_back(Res{what, owner, 0});
}

// Drops a reference taken by the same owner if there is one, else the oldest. With holders A and
// B, a put by B removes B's entry, while a put by C removes A's. False means no reference was
// left.
bool ref_put(const void *obj, Module *owner)
{
    auto it = T().refs.find(obj);
    if (it == T().refs.end() || it->second.empty())
        return false;
    auto &v = it->second;
    auto same =
        std::find_if(v.begin(), v.end(), [owner](const Res &r) { return r.owner == owner; });
    v.erase(same != v.end() ? same : v.begin());
    if (v.empty())
        T().refs.erase(it);
    return true;
}

int ref_count(const void *obj)
{
    auto it = T().refs.find(obj);
    return it == T().refs.end() ? 0 : int(it->second.size());
}

// With release set, the records stay but lose their owner, because the Module is about to be
// deleted and the resource can still be freed later.
std::vector<std::string> leaks_of(Module *m, bool release)
{
    std::vector<std::string> out;
    Tracker &t = T();
    for (auto it = t.single.begin(); it != t.single.end();) {
        if (it->second.owner == m) {
            out.push_back(it->second.what);
            if (release) {
                it->second.owner = nullptr;
                it->second.what += " [owner unloaded]";
            }
        }
        ++it;
    }
    for (auto &[obj, v] : t.refs)
        for (Res &r : v)
            if (r.owner == m) {
                out.push_back(r.what);
                if (release) {
                    r.owner = nullptr;
                    r.what += " [owner unloaded]";
                }
            }
    return out;
}

std::vector<std::string> all_resources()
{
    std::vector<std::string> out;
    for (auto &[k, r] : T().single)
        out.push_back(r.what + " [" + module_name_of(r.owner) + "]");
    for (auto &[obj, v] : T().refs)
        for (Res &r : v)
            out.push_back(r.what + " [" + module_name_of(r.owner) + "]");
    return out;
}

void reset_resources()
{
    // What unloaded modules leaked is reclaimed with the world.
    for (auto &[k, r] : T().single) {
        // For these categories the key is the allocation itself, so it is freed the way it was
        // made: malloc memory with free(), a gpio_desc with delete. Other keys are just addresses,
        // and their records are dropped.
        Cat cat = Cat(k.first);
        if (cat == Cat::Mem || cat == Cat::Devm || cat == Cat::Kfifo)
            std::free(const_cast<void *>(k.second));
        else if (cat == Cat::Gpio)
            delete static_cast<const gpio_desc *>(k.second);
    }
    T().single.clear();
    T().refs.clear();
}

}  // namespace simk

using namespace simk;

namespace sim {

std::vector<std::string> resources()
{
    return all_resources();
}

}  // namespace sim
