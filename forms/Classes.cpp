/*
 * Resolves the names a form description uses: class records sit in one table, form texts in
 * another, and properties, methods and fields are searched from a class up through its parents.
 * TComponent keeps the ownership tree that created objects join, and the props converters check a
 * FormValue before a setter receives it. Most failed lookups return nullptr, but a missing form
 * text throws EReadError and an unsuitable value FormValueError.
 */
#include "forms/Classes.h"

#include <algorithm>

#include "forms/Colours.h"

namespace bytefold {

namespace {
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

// Has to agree with SameName: "Left" and "LEFT" are equivalent here, so a NameTable holds only one
// of them.
bool NoCaseLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return Lower(x) < Lower(y); });
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string FormValue::Describe() const {
    switch (kind) {
        case Kind::Integer: return std::to_string(integer);
        case Kind::String: return "'" + text + "'";
        case Kind::Identifier: return text;
        case Kind::Set: {
            std::string s = "[";
            // The separator goes before each item but the first, so an empty set gives "[]" and
            // two items "[a, b]".
            for (std::size_t i = 0; i < items.size(); ++i) s += (i ? ", " : "") + items[i];
            return s + "]";
        }
    }
    return {};
}

// ---- classes ----

const PropertyInfo* ClassInfo::FindProperty(std::string_view n) const {
    // The nearest class wins, so an entry in a derived class hides its parent's entry of the same
    // name.
    for (const ClassInfo* c = this; c; c = c->parent) {
        const auto it = c->properties.find(n);
        if (it != c->properties.end()) return &it->second;
    }
    return nullptr;
}

const MethodBinder* ClassInfo::FindMethod(std::string_view n) const {
    for (const ClassInfo* c = this; c; c = c->parent) {
        const auto it = c->methods.find(n);
        if (it != c->methods.end()) return &it->second;
    }
    return nullptr;
}

const FieldBinder* ClassInfo::FindField(std::string_view n) const {
    for (const ClassInfo* c = this; c; c = c->parent) {
        for (const auto& [fieldName, binder] : c->fields) {
            if (SameName(fieldName, n)) return &binder;
        }
    }
    return nullptr;
}

namespace {
// Built on first use, because classes register during static initialisation, possibly before this
// file's own globals would exist.
NameTable<const ClassInfo*>& Registry() {
    static NameTable<const ClassInfo*> registry;
    return registry;
}
// Only the key is copied; the text is a view, so its characters must outlive the table.
NameTable<std::string_view>& Resources() {
    static NameTable<std::string_view> resources;
    return resources;
}
}  // namespace

// Stores the record's address, so the record must stay alive; registering a name again replaces
// the earlier entry.
void RegisterClass(const ClassInfo& info) { Registry()[info.name] = &info; }

const ClassInfo* FindClass(std::string_view name) {
    const auto it = Registry().find(name);
    return it == Registry().end() ? nullptr : it->second;
}

void RegisterFormResource(std::string_view className, std::string_view text) { Resources()[std::string(className)] = text; }

std::string_view FindFormResource(std::string_view className) {
    const auto it = Resources().find(className);
    if (it == Resources().end()) throw EReadError("No stored form description for " + std::string(className));
    return it->second;
}

// ---- components ----

BYTEFOLD_DEFINE_CLASS(TComponent, void, MadeByName::No);

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
    // Runs while components_ still exists, since each child's destructor calls Remove on it.
    DestroyComponents();
    if (owner_) owner_->Remove(this);
}

void TComponent::DestroyComponents() {
    // back() is read afresh each round because a deletion changes the vector; components made as
    // A, B, C go C, B, A.
    while (!components_.empty()) {
        TComponent* last = components_.back();
        delete last;  // removes itself from components_
    }
}

void TComponent::Remove(TComponent* c) { components_.erase(std::remove(components_.begin(), components_.end(), c), components_.end()); }

// Searches direct components only, and the earliest created wins when names repeat.
TComponent* TComponent::FindComponent(std::string_view name) const {
    for (TComponent* c : components_) {
        if (SameName(c->Name(), name)) return c;
    }
    return nullptr;
}

// ---- value conversion ----

namespace props {

int AsInteger(const FormValue& v) {
    if (v.kind != FormValue::Kind::Integer) throw FormValueError("an integer was expected, not " + v.Describe());
    if (v.integer < INT32_MIN || v.integer > INT32_MAX) throw FormValueError(v.Describe() + " does not fit 32 bits");
    return static_cast<int>(v.integer);
}

bool AsBoolean(const FormValue& v) {
    static const NameTable<bool> names{{"False", false}, {"True", true}};
    // Checked before AsEnum so that the message asks for True or False, not just a name.
    if (v.kind != FormValue::Kind::Identifier) throw FormValueError("True or False was expected, not " + v.Describe());
    return AsEnum(v, names);
}

// The reference points into v and is valid only as long as v is.
const std::string& AsString(const FormValue& v) {
    if (v.kind != FormValue::Kind::String) throw FormValueError("a string was expected, not " + v.Describe());
    return v.text;
}

const std::string& AsIdentifier(const FormValue& v) {
    if (v.kind != FormValue::Kind::Identifier) throw FormValueError("a name was expected, not " + v.Describe());
    return v.text;
}

TColor AsColour(const FormValue& v) {
    if (v.kind == FormValue::Kind::Integer) {
        // Accepts signed and unsigned spellings of 32 bits: -1 and 4294967295 both become
        // 0xFFFFFFFF.
        if (v.integer < INT32_MIN || v.integer > UINT32_MAX) throw FormValueError(v.Describe() + " is not a colour");
        return static_cast<TColor>(static_cast<std::uint32_t>(v.integer));
    }
    if (v.kind != FormValue::Kind::Identifier) throw FormValueError("a colour was expected, not " + v.Describe());
    const auto it = ColourNames().find(v.text);
    if (it == ColourNames().end()) throw FormValueError("'" + v.text + "' is not a colour");
    return it->second;
}

}  // namespace props

}  // namespace bytefold
