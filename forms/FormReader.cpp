// The reader of stored form descriptions: everything it creates or sets is found in name tables.
#include <string>

#include "forms/FormText.h"
#include "forms/Forms.h"

namespace bytefold {
namespace {

// The order of the passes matters: the whole tree is created and its properties set, then fields
// are bound, and only then does Loaded run, so a Loaded method can rely on its siblings and the
// form's fields. A fault raised before that point leaves by exception and skips all the Loaded
// calls.
class Reader {
public:
    Reader(TForm& form, const FormObject& root) : form_(form), root_(root), context_{form, form.ClassType()} {}

    void Read() {
        if (!SameName(root_.className, form_.ClassName())) {
            FailAtLine(root_.line, "the description is of a " + root_.className + ", not of a " + form_.ClassName());
        }
        form_.SetName(root_.name);
        form_.SetLoading(true);
        SetProperties(form_, root_);
        for (const FormObject& child : root_.children) ReadChild(child, &form_);
        BindFields();
        // created_ is in description order, a parent ahead of the children nested in it, so Loaded
        // runs in that order too, with the form last.
        for (TComponent* c : created_) c->Loaded();
        form_.Loaded();
    }

private:
    void ReadChild(const FormObject& o, TControl* parent) {
        const ClassInfo* info = FindClass(o.className);
        if (!info || !info->create) FailAtLine(o.line, "the class " + o.className + " of " + o.name + " is not registered");
        // Names must be unique in the whole form, not just among siblings, because BindFields
        // matches components to fields by name alone.
        if (form_.FindComponent(o.name)) FailAtLine(o.line, "a second component is named " + o.name);
        TComponent* c = info->create(&form_);
        created_.push_back(c);
        c->SetName(o.name);
        c->SetLoading(true);
        auto* control = dynamic_cast<TControl*>(c);
        if (control) control->SetParent(parent);
        SetProperties(*c, o);
        for (const FormObject& child : o.children) {
            // A component that is not a control is accepted as long as nothing is nested in it;
            // the first child raises the error, at the child's own line.
            if (!control) FailAtLine(child.line, o.name + " is not a control and cannot hold " + child.name);
            ReadChild(child, control);
        }
    }

    // Walks a dotted name one part at a time. For Font.Height the first round finds Font on the
    // object, moves target to the object it yields and leaves Height as the path; the second round
    // finds no dot, so Height is looked up there and set.
    void SetProperties(TObject& object, const FormObject& o) {
        for (const FormProperty& p : o.properties) {
            TObject* target = &object;
            std::string_view path = p.name;
            const PropertyInfo* info = nullptr;
            for (;;) {
                const std::size_t dot = path.find('.');
                const std::string_view part = path.substr(0, dot);
                info = target->ClassType().FindProperty(part);
                if (!info) FailAtLine(p.value.line, o.name + "." + p.name + ": " + target->ClassName() + " has no property " + std::string(part));
                if (dot == std::string_view::npos) break;
                if (!info->object) FailAtLine(p.value.line, o.name + "." + p.name + ": " + std::string(part) + " has no properties of its own");
                target = &info->object(*target);
                path = path.substr(dot + 1);
            }
            if (!info->set) FailAtLine(p.value.line, o.name + "." + p.name + ": a whole object cannot be given as one value");
            try {
                info->set(*target, p.value, context_);
            } catch (const FormValueError& e) {
                // The setter's error knows neither the line nor the property's full name, so both
                // are added here.
                FailAtLine(p.value.line, o.name + "." + p.name + ": " + e.what());
            }
        }
    }

    void BindFields() {
        for (TComponent* c : created_) {
            const FieldBinder* field = form_.ClassType().FindField(c->Name());
            // A component without a matching field is fine; a binder that returns false means the
            // field's type does not fit the component.
            if (field && !(*field)(form_, c)) {
                FailAtLine(root_.line, "the field " + c->Name() + " of " + form_.ClassName() + " cannot hold a " + c->ClassName());
            }
        }
        // A published field left empty would fail later, far from its cause.
        for (const ClassInfo* k = &form_.ClassType(); k; k = k->parent) {
            for (const auto& [name, binder] : k->fields) {
                if (!form_.FindComponent(name)) FailAtLine(root_.line, "the description has no component for the field " + name + " of " + form_.ClassName());
            }
        }
    }

    TForm& form_;
    const FormObject& root_;
    ReadContext context_;
    std::vector<TComponent*> created_;
};

}  // namespace

// The text is parsed completely before the form is touched, so a syntax error leaves the form as
// it was. The reader keeps a reference to root, which lives until Read returns.
void ReadForm(TForm& form, std::string_view description) {
    const FormObject root = ParseFormText(description);
    Reader(form, root).Read();
}

}  // namespace bytefold
