// One process-wide instance of a class, made on first use: the renderer, the resource manager and
// the images loader derive from Singleton of their own type. User-interface thread only.
#pragma once

template <class T>
class Singleton {
  public:
    // The instance, made with T's default constructor when there is none.
    static T* Instance() {
        if (Inst == nullptr) Inst = new T;
        return Inst;
    }

    // Deletes the instance (when there is one); a later Instance makes a new one. The pointer is
    // cleared only once T's destructor has run, so that the instance is still the registered one
    // while it is being destroyed.
    static void Destroy() {
        delete Inst;
        Inst = nullptr;
    }

    // The instance when there is one, null otherwise; makes nothing. For code that runs while the
    // instance may already be gone (a resource dying after the manager).
    static T* Existing() { return Inst; }

  protected:
    Singleton() = default;
    ~Singleton() = default;

  private:
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

    static T* Inst;
};

template <class T>
T* Singleton<T>::Inst = nullptr;
