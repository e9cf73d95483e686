#pragma once

// One lazily built, process-wide instance of T. Construction is thread-safe
// (guarded static initialisation); use of the instance is not synchronised.
template <class T>
class Singleton
{
public:
    static T* GetInstance()
    {
        static T instance;
        return &instance;
    }
};
