// The entry: ignores its arguments, builds Form1 from its stored description, runs until the
// window is closed, shows an error that escapes start-up, and returns 0.
#include "app/Unit1.h"

int main() {
    using namespace bytefold;
    TApplicationScope application;
    try {
        Application->Initialize();
        Application->CreateForm(Form1);
        Application->Run();
    } catch (const Exception& e) {
        Application->ShowException(e);
    }
    return 0;
}
