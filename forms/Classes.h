// The object model the window layer is built on: classes known by name, with tables of their
// properties, published fields and published methods, so that a stored form description can
// create and set them without the reader knowing any class.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/Exceptions.h"
#include "core/Graphics.h"

namespace bytefold {

class TObject;
class TComponent;
struct ClassInfo;

// The event type of clicks: one argument, the sender.
using TNotifyEvent = std::function<void(TObject* sender)>;

// Names in form descriptions compare without regard to ASCII case, as the descriptions are written by hand.
struct NoCaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};
bool SameName(std::string_view a, std::string_view b);

template <class T>
using NameTable = std::map<std::string, T, NoCaseLess>;

// One value as a form description writes it.
struct FormValue {
    enum class Kind { Integer, String, Identifier, Set };
    Kind kind = Kind::Integer;
    std::int64_t integer = 0;
    std::string text;                // the string's bytes (UTF-8), or the identifier
    std::vector<std::string> items;  // the members of a set
    int line = 0;
    std::string Describe() const;    // as it would be written, for messages
};

// A value that does not suit its property: the reader adds where it was.
class FormValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a property setter may need beyond its own object: the form being read.
struct ReadContext {
    TObject& root;
    const ClassInfo& rootClass;
};

struct PropertyInfo {
    // Exactly one is set: a setter of a plain value, or the object a dotted name goes on into.
    std::function<void(TObject&, const FormValue&, const ReadContext&)> set;
    std::function<TObject&(TObject&)> object;
};

// Binds a created component to the form's published field of its name; false when it is of the wrong class.
using FieldBinder = std::function<bool(TObject& root, TComponent* component)>;
// Makes a handler calling the form's published method on the given form.
using MethodBinder = std::function<TNotifyEvent(TObject& root)>;

struct ClassInfo {
    std::string name = {};
    const ClassInfo* parent = nullptr;
    TComponent* (*create)(TComponent* owner) = nullptr;  // null for classes not made by name
    NameTable<PropertyInfo> properties = {};
    std::vector<std::pair<std::string, FieldBinder>> fields = {};  // in declaration order
    NameTable<MethodBinder> methods = {};

    // Looked up along the class and its ancestors.
    const PropertyInfo* FindProperty(std::string_view name) const;
    const MethodBinder* FindMethod(std::string_view name) const;
    const FieldBinder* FindField(std::string_view name) const;
};

// Component classes that form descriptions may create by name. Each registers itself where
// BYTEFOLD_DEFINE_CLASS defines it; the reader only looks names up.
void RegisterClass(const ClassInfo& info);
const ClassInfo* FindClass(std::string_view name);

// Whether form descriptions may create a class's components by name.
enum class MadeByName { No, Yes };

class TObject {
public:
    virtual ~TObject() = default;
    virtual const ClassInfo& ClassType() const = 0;
    const std::string& ClassName() const { return ClassType().name; }
};

// Declares the static class record of a class and reports it as the dynamic one.
#define BYTEFOLD_CLASS_INFO                                             \
public:                                                                 \
    static const ::bytefold::ClassInfo& StaticClass();                  \
    const ::bytefold::ClassInfo& ClassType() const override { return StaticClass(); }

// A component owns the components created with it as owner and frees them, last created first.
class TComponent : public TObject {
    BYTEFOLD_CLASS_INFO
public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    TComponent* FindComponent(std::string_view name) const;

    // While a stored description is being read into it: work that each property would redo is
    // left for Loaded, which is called once every property of the form is set.
    bool Loading() const { return loading_; }
    void SetLoading(bool on) { loading_ = on; }
    virtual void Loaded() { loading_ = false; }

protected:
    void DestroyComponents();

private:
    void Remove(TComponent* c);
    TComponent* owner_;
    std::string name_;
    std::vector<TComponent*> components_;
    bool loading_ = false;
};

// ---- Building property tables ----
namespace props {

int AsInteger(const FormValue& v);
bool AsBoolean(const FormValue& v);
const std::string& AsString(const FormValue& v);
const std::string& AsIdentifier(const FormValue& v);
TColor AsColour(const FormValue& v);
template <class E>
E AsEnum(const FormValue& v, const NameTable<E>& names) {
    const auto it = names.find(AsIdentifier(v));
    if (it == names.end()) throw FormValueError("'" + v.text + "' is not one of its values");
    return it->second;
}
template <class E>
unsigned AsSet(const FormValue& v, const NameTable<E>& names) {
    if (v.kind != FormValue::Kind::Set) throw FormValueError("a set such as [] was expected, not " + v.Describe());
    unsigned bits = 0;
    for (const auto& item : v.items) {
        const auto it = names.find(item);
        if (it == names.end()) throw FormValueError("'" + item + "' is not one of its values");
        bits |= 1u << static_cast<unsigned>(it->second);
    }
    return bits;
}

template <class T, class Convert, class Setter>
PropertyInfo Make(Setter set, Convert convert) {
    PropertyInfo p;
    p.set = [set, convert](TObject& o, const FormValue& v, const ReadContext&) { (static_cast<T&>(o).*set)(convert(v)); };
    return p;
}

template <class T>
PropertyInfo Integer(void (T::*set)(int)) { return Make<T>(set, AsInteger); }
template <class T>
PropertyInfo Boolean(void (T::*set)(bool)) { return Make<T>(set, AsBoolean); }
template <class T>
PropertyInfo String(void (T::*set)(std::string_view)) {
    return Make<T>(set, [](const FormValue& v) { return std::string_view(AsString(v)); });
}
template <class T>
PropertyInfo Colour(void (T::*set)(TColor)) { return Make<T>(set, AsColour); }
template <class T, class E>
PropertyInfo Enum(void (T::*set)(E), const NameTable<E>& names) {
    return Make<T>(set, [&names](const FormValue& v) { return AsEnum(v, names); });
}
template <class T, class E>
PropertyInfo Set(void (T::*set)(unsigned), const NameTable<E>& names) {
    return Make<T>(set, [&names](const FormValue& v) { return AsSet(v, names); });
}
// An event: the value names a published method of the form being read.
template <class T>
PropertyInfo Event(void (T::*set)(TNotifyEvent)) {
    PropertyInfo p;
    p.set = [set](TObject& o, const FormValue& v, const ReadContext& ctx) {
        const std::string& name = AsIdentifier(v);
        const MethodBinder* method = ctx.rootClass.FindMethod(name);
        if (!method) throw FormValueError("the method " + name + " is not published by " + ctx.rootClass.name);
        (static_cast<T&>(o).*set)((*method)(ctx.root));
    };
    return p;
}
// A nested object whose own properties follow a dot: Font.Height.
template <class T, class Sub>
PropertyInfo Object(Sub& (T::*get)()) {
    PropertyInfo p;
    p.object = [get](TObject& o) -> TObject& { return (static_cast<T&>(o).*get)(); };
    return p;
}

template <class Form, class C>
std::pair<std::string, FieldBinder> Field(std::string name, C* Form::*member) {
    return {std::move(name), [member](TObject& root, TComponent* component) {
                C* typed = dynamic_cast<C*>(component);
                if (component && !typed) return false;
                static_cast<Form&>(root).*member = typed;
                return true;
            }};
}

template <class Form>
std::pair<const std::string, MethodBinder> Method(std::string name, void (Form::*method)(TObject*)) {
    return {std::move(name), [method](TObject& root) -> TNotifyEvent {
                Form* form = &static_cast<Form&>(root);
                return [form, method](TObject* sender) { (form->*method)(sender); };
            }};
}

template <class T>
TComponent* Create(TComponent* owner) { return new T(owner); }

}  // namespace props

// T's record: the tables given, named as T is, after Parent's record (void: none), with a factory
// when descriptions may create T by name.
template <class T, class Parent, MadeByName made>
ClassInfo CompleteClassInfo(const char* name, ClassInfo tables) {
    tables.name = name;
    if constexpr (!std::is_void_v<Parent>) tables.parent = &Parent::StaticClass();
    if constexpr (made == MadeByName::Yes) tables.create = props::Create<T>;
    return tables;
}

// Defines T::StaticClass() (declared by BYTEFOLD_CLASS_INFO): T's record, made once, from the
// parent class, MadeByName::Yes or ::No, and what T adds as ClassInfo's designated initializers
// (.properties = {...}, .fields = {...}, .methods = {...}). A class made by name registers itself
// when the program starts, so a description may name it before any code has used it.
#define BYTEFOLD_DEFINE_CLASS(T, Parent, madeByName, ...)                                                       \
    const ::bytefold::ClassInfo& T::StaticClass() {                                                            \
        static const ::bytefold::ClassInfo info =                                                              \
            ::bytefold::CompleteClassInfo<T, Parent, madeByName>(#T, ::bytefold::ClassInfo{__VA_ARGS__});      \
        return info;                                                                                           \
    }                                                                                                          \
    [[maybe_unused]] static const bool bytefold_registered_##T =                                               \
        madeByName == ::bytefold::MadeByName::Yes && (::bytefold::RegisterClass(T::StaticClass()), true)

// Stored form descriptions, compiled into the program and found by the form's class name.
void RegisterFormResource(std::string_view className, std::string_view text);
std::string_view FindFormResource(std::string_view className);  // raises EReadError when there is none

}  // namespace bytefold
