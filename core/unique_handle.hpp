// A std::unique_ptr that hands a C library's object back to the library's
// own release function when it goes.
//
//     using EasyPtr = UniqueHandle<CURL, curl_easy_cleanup>;
//     EasyPtr easy(curl_easy_init());   // curl_easy_cleanup(easy) at the end
#pragma once

#include <memory>

namespace tallyvane {

template <auto Release>
struct ReleaseWith {
    template <class T>
    void operator()(T* p) const {
        Release(p);
    }
};

// Release is called only for a held object, never with null.
template <class T, auto Release>
using UniqueHandle = std::unique_ptr<T, ReleaseWith<Release>>;

}  // namespace tallyvane
