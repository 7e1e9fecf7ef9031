// Device tree: the nodes the board builds, and the kernel's of_* calls on them.
#include "internal.h"

#include <cstring>

namespace simk {
namespace {

// Holds the simulated device tree and serves it from two sides. The board's OfNode builder methods
// write properties through set_prop(), which stores the bytes and links them into the property
// list of the kernel-style device_node. The of_* functions read that list back, with numbers held
// as big-endian 32-bit cells. Lookups that return a node record a reference against the calling
// module, which of_node_put() gives back. Nodes live until reset_of() deletes them, whatever their
// reference count.
struct OfState {
    std::vector<Node *> nodes;
    Node *root = nullptr;
    uint32_t next_phandle = 1;
};
OfState &OF()
{
    static auto *s = new OfState;
    return *s;
}

// Adds a property or replaces one of the same name. prop_names, prop_values and props are
// parallel, so index i must mean the same property in the three of them.
void set_prop(Node *n, const std::string &name, std::vector<uint8_t> value)
{
    for (size_t i = 0; i < n->prop_names.size(); i++) {
        if (n->prop_names[i] == name) {
            n->prop_values[i] = std::move(value);
            // The new value has its own buffer, so the pointer and length seen by readers have to
            // be refreshed.
            n->props[i].value = n->prop_values[i].data();
            n->props[i].length = int(n->prop_values[i].size());
            return;
        }
    }
    n->prop_names.push_back(name);
    n->prop_values.push_back(std::move(value));
    property p{};
    p.name = n->prop_names.back().data();
    p.value = n->prop_values.back().data();
    p.length = int(n->prop_values.back().size());
    n->props.push_back(p);
    // The links are rebuilt from the start and the head set again, because push_back may have
    // moved the elements that earlier links point to.
    for (size_t i = 0; i < n->props.size(); i++)
        n->props[i].next = i + 1 < n->props.size() ? &n->props[i + 1] : nullptr;
    n->dn.properties = &n->props.front();
}

// Device tree cells are big-endian: 0x12345678 becomes the bytes 12 34 56 78.
std::vector<uint8_t> be32s(const std::vector<uint32_t> &v)
{
    std::vector<uint8_t> out;
    for (uint32_t x : v) {
        out.push_back(uint8_t(x >> 24));
        out.push_back(uint8_t(x >> 16));
        out.push_back(uint8_t(x >> 8));
        out.push_back(uint8_t(x));
    }
    return out;
}

// Parent before children, children in the order they were added; of_find_node_by_name() continues
// its search by this order.
void dfs(Node *n, std::vector<Node *> *out)
{
    out->push_back(n);
    for (Node *c : n->children)
        dfs(c, out);
}

}  // namespace

Node *new_node(const std::string &full_name, Node *parent)
{
    auto *n = new Node;
    n->full_name = full_name;
    // "uart@1000" gives the name "uart". Without an '@', find() returns npos and the whole string
    // is kept.
    n->name = full_name.substr(0, full_name.find('@'));
    // These point into the Node's own strings, which must stay unchanged while the node is in use.
    n->dn.name = n->name.c_str();
    n->dn.full_name = n->full_name.c_str();
    n->dn.__vx = n;
    n->parent = parent;
    if (parent) {
        n->dn.parent = &parent->dn;
        // The sibling link is set before push_back, while back() is still the previous last child.
        if (parent->children.empty()) {
            parent->dn.child = &n->dn;
        } else {
            parent->children.back()->dn.sibling = &n->dn;
        }
        parent->children.push_back(n);
    }
    n->handle = std::make_unique<sim::OfNode>(&n->dn);
    OF().nodes.push_back(n);
    return n;
}

std::vector<Node *> all_nodes()
{
    std::vector<Node *> v;
    if (OF().root)
        dfs(OF().root, &v);
    return v;
}

bool node_compatible(const device_node *dn, const char *compat)
{
    int len = 0;
    const char *p = static_cast<const char *>(of_get_property(dn, "compatible", &len));
    if (!p)
        return false;
    // The value is a run of NUL-terminated strings. For "a,b" and "c,d" len is 8, and p goes 0, 4,
    // 8 and stops.
    for (const char *e = p + len; p < e; p += std::strlen(p) + 1)
        if (!std::strcmp(p, compat))
            return true;
    return false;
}

const of_device_id *match_table(const of_device_id *t, const device_node *dn)
{
    if (!t || !dn)
        return nullptr;
    // The table ends at an entry whose three strings are empty. Entries without a compatible
    // string are passed over, and the first match in table order wins, whatever the order in the
    // node's own list.
    for (; t->name[0] || t->type[0] || t->compatible[0]; t++)
        if (t->compatible[0] && node_compatible(dn, t->compatible))
            return t;
    return nullptr;
}

Node *node_of(const device_node *dn)
{
    return dn ? static_cast<Node *>(dn->__vx) : nullptr;
}

// Decodes a property into host integers. A trailing partial cell is ignored: 10 bytes give two
// values. As a missing and an empty property both give an empty vector, present tells them apart.
std::vector<uint32_t> prop_u32s(const device_node *dn, const char *name, bool *present)
{
    std::vector<uint32_t> out;
    int len = 0;
    const auto *p = static_cast<const uint8_t *>(of_get_property(dn, name, &len));
    if (present)
        *present = p != nullptr;
    for (int i = 0; p && i + 4 <= len; i += 4)
        out.push_back(uint32_t(p[i]) << 24 | uint32_t(p[i + 1]) << 16 | uint32_t(p[i + 2]) << 8 |
                      p[i + 3]);
    return out;
}

Node *of_root_node()
{
    return OF().root;
}

// The root's dn reads "/" while its Node keeps an empty full_name, which is what of_find()
// compares.
void init_of()
{
    OF().root = new_node("", nullptr);
    OF().root->dn.full_name = "/";
}

// Node and property pointers handed out earlier are invalid after this. Phandles start at 1 again.
void reset_of()
{
    OfState &s = OF();
    for (Node *n : s.nodes)
        delete n;
    s.nodes.clear();
    s.root = nullptr;
    s.next_phandle = 1;
}

}  // namespace simk

using namespace simk;

// ---- the board's device tree builder ----
namespace sim {

static Node *N(device_node *dn)
{
    return node_of(dn);
}

// Packs the strings one after another with a NUL after each: "a,b" and "c" become 6 bytes.
// node_compatible() relies on those terminators.
OfNode &OfNode::compatible(std::initializer_list<std::string> compat)
{
    std::vector<uint8_t> v;
    for (const std::string &c : compat) {
        v.insert(v.end(), c.begin(), c.end());
        v.push_back(0);
    }
    set_prop(N(dn_), "compatible", v);
    return *this;
}

OfNode &OfNode::prop(const std::string &name, const std::string &value)
{
    std::vector<uint8_t> v(value.begin(), value.end());
    // The terminator counts towards the length, so "okay" is stored as 5 bytes.
    v.push_back(0);
    set_prop(N(dn_), name, v);
    return *this;
}

OfNode &OfNode::prop_u32(const std::string &name, const std::vector<uint32_t> &values)
{
    set_prop(N(dn_), name, be32s(values));
    return *this;
}

// Stores an empty value; being present is what makes it true. Reading it as u32 gives -ENODATA.
OfNode &OfNode::prop_bool(const std::string &name)
{
    set_prop(N(dn_), name, {});
    return *this;
}

OfNode &OfNode::phandle(const std::string &name, OfNode &target)
{
    Node *t = N(target.dn_);
    // A target gets its number when first referred to, and later references reuse it. Zero means
    // no number yet, which is why counting starts at 1.
    if (!t->dn.phandle) {
        t->dn.phandle = OF().next_phandle++;
        set_prop(t, "phandle", be32s({t->dn.phandle}));
    }
    set_prop(N(dn_), name, be32s({t->dn.phandle}));
    return *this;
}

OfNode &OfNode::gpio(const std::string &con_id, int line)
{
    set_prop(N(dn_), con_id + "-gpios", be32s({uint32_t(line)}));
    return *this;
}

// Appends to the present list: calls with 5 and then 7 leave the two cells 5, 7.
OfNode &OfNode::interrupts(int irq)
{
    bool present = false;
    std::vector<uint32_t> v = prop_u32s(dn_, "interrupts", &present);
    v.push_back(uint32_t(irq));
    set_prop(N(dn_), "interrupts", be32s(v));
    return *this;
}

OfNode &OfNode::child(const std::string &full_name)
{
    return of_node(full_name, this);
}

const std::string &OfNode::full_name() const
{
    return N(dn_)->full_name;
}

OfNode &of_root()
{
    ensure_main();
    if (!OF().root)
        init_drivers();
    return *OF().root->handle;  // NOLINT(clang-analyzer-core.CallAndMessage): init_drivers() makes
                                // the root
}

OfNode &of_node(const std::string &full_name, OfNode *parent)
{
    Node *p = N((parent ? *parent : of_root()).dn());
    return *new_node(full_name, p)->handle;
}

// Compares the node's own full_name, not a path from the root, and returns the first match in tree
// order.
OfNode *of_find(const std::string &full_name)
{
    for (Node *n : all_nodes())
        if (n->full_name == full_name)
            return n->handle.get();
    return nullptr;
}

}  // namespace sim

extern "C" {

// ---- device tree ----

void of_node_put(struct device_node *node)
{
    if (!node)
        return;
    if (!ref_put(node, module_at(VX_CALLER)))
        violation(std::string("of_node_put(") + node->full_name + "): reference released twice");
}

// caller comes from the public function, so the reference is charged to the module that called it
// and not to this helper.
static device_node *node_ref(Node *n, const void *caller, const char *call)
{
    if (!n)
        return nullptr;
    ref_get(&n->dn, std::string("of_node reference to ") + n->full_name + " (" + call + ")",
            module_at(caller));
    return &n->dn;
}

static void put_from(device_node *from, const void *caller)
{
    if (from && !ref_put(from, module_at(caller)))
        violation(std::string("of_node_put(") + from->full_name + "): reference released twice");
}

// Searches the nodes after from, or the whole tree when from is null, and drops the reference on
// from even if nothing is found. That lets a loop pass each result back in without putting it. The
// root is skipped because it has no parent.
struct device_node *of_find_node_by_name(struct device_node *from, const char *name)
{
    std::vector<Node *> v = all_nodes();
    size_t i = 0;
    if (from)
        while (i < v.size() && &v[i]->dn != from)
            i++;
    if (from)
        i++;
    Node *found = nullptr;
    for (; i < v.size(); i++)
        if (v[i]->parent && v[i]->name == name) {
            found = v[i];
            break;
        }
    put_from(from, VX_CALLER);
    return node_ref(found, VX_CALLER, "of_find_node_by_name");
}

struct device_node *of_parse_phandle(const struct device_node *np, const char *phandle_name,
                                     int index)
{
    bool present = false;
    std::vector<uint32_t> v = prop_u32s(np, phandle_name, &present);
    if (index < 0 || size_t(index) >= v.size())
        return nullptr;
    for (Node *n : all_nodes())
        if (v[size_t(index)] && n->dn.phandle == v[size_t(index)])
            return node_ref(n, VX_CALLER, "of_parse_phandle");
    return nullptr;
}

// lenp is written just when the property is found; callers that pass it should set a default
// first.
struct property *of_find_property(const struct device_node *np, const char *name, int *lenp)
{
    if (!np)
        return nullptr;
    for (property *p = np->properties; p; p = p->next)
        if (!std::strcmp(p->name, name)) {
            if (lenp)
                *lenp = p->length;
            return p;
        }
    return nullptr;
}

const void *of_get_property(const struct device_node *np, const char *name, int *lenp)
{
    property *p = of_find_property(np, name, lenp);
    return p ? p->value : nullptr;
}

// A missing property gives -EINVAL, an empty one -ENODATA and one with fewer than sz cells
// -EOVERFLOW. out is written only on success, and cells beyond sz are ignored.
int of_property_read_u32_array(const struct device_node *np, const char *propname, u32 *out,
                               size_t sz)
{
    int len = 0;
    if (!of_find_property(np, propname, &len))
        return -EINVAL;
    if (!len)
        return -ENODATA;
    bool present = false;
    std::vector<uint32_t> v = prop_u32s(np, propname, &present);
    if (v.size() < sz)
        return -EOVERFLOW;
    for (size_t i = 0; i < sz; i++)
        out[i] = v[i];
    return 0;
}

bool of_property_read_bool(const struct device_node *np, const char *propname)
{
    return of_find_property(np, propname, nullptr) != nullptr;
}

// Returns null for a node with no platform device yet. Otherwise the caller holds a device
// reference that it has to release.
struct platform_device *of_find_device_by_node(struct device_node *np)
{
    Node *n = node_of(np);
    if (!n || !n->pdev)
        return nullptr;
    ref_get(&n->pdev->dev,
            std::string("device reference to ") + dev_name(&n->pdev->dev) +
                " (of_find_device_by_node)",
            module_at(VX_CALLER));
    return n->pdev;
}

}  // extern "C"
