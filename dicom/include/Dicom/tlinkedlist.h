// The list templates of the image model: TLinkedList, a ring of cells (TCell) with an iteration
// cursor (`current`) and an index cursor that makes GetAt on neighbouring indices cost one step, and
// TListeObj, a list of object pointers with notification hooks and a release function.
// A list owns its cells, never the values: removing a cell or destroying the list leaves the values
// alive (a TListeObj disposes of an object only through its release function).
// Header-only: every deliverable that uses a list instantiates it.
#pragma once

#include <cstdint>
#include <functional>

template <typename T>
class TCell {
  public:
    explicit TCell(T v) : value(v), next(this), prev(this) {}

    T value;
    TCell* next;
    TCell* prev;
};

template <typename T>
class TLinkedList {
  public:
    TLinkedList() = default;
    ~TLinkedList() { Clear(); }
    TLinkedList(const TLinkedList&) = delete;
    TLinkedList& operator=(const TLinkedList&) = delete;

    int32_t GetCount() const { return count; }

    // Appends after the last cell; current moves only when the list was empty. The index cursor
    // stays valid: every index it knows is unchanged.
    T Add(T value) {
        TCell<T>* cell = new TCell<T>(value);
        if (count == 0) {
            LinkOnly(cell);
        } else {
            LinkAfter(last, cell);
            last = cell;
        }
        ++count;
        return value;
    }

    // Inserts before the first cell, which it becomes.
    T InsertFirst(T value) {
        TCell<T>* cell = new TCell<T>(value);
        cursor = nullptr;
        if (count == 0) {
            LinkOnly(cell);
        } else {
            LinkAfter(last, cell);
            first = cell;
        }
        ++count;
        return value;
    }

    // Inserts before the current cell; current stays on the same cell.
    T Insert(T value) {
        if (count == 0 || current == first) return InsertFirst(value);
        TCell<T>* cell = new TCell<T>(value);
        cursor = nullptr;
        LinkAfter(current->prev, cell);
        ++count;
        return value;
    }

    // Inserts after the current cell; current stays on the same cell.
    T InsertAfter(T value) {
        if (count == 0 || current == last) return Add(value);
        TCell<T>* cell = new TCell<T>(value);
        cursor = nullptr;
        LinkAfter(current, cell);
        ++count;
        return value;
    }

    // Deletes the first cell; when it was current, current moves to the next cell.
    void RemoveFirst() {
        if (count == 0) return;
        TCell<T>* gone = first;
        if (count == 1) {
            EmptyAfterLastCell(gone);
            return;
        }
        first = gone->next;
        if (current == gone) current = first;
        Unlink(gone);
    }

    // Deletes the last cell; when it was current, current moves to the previous cell.
    void RemoveLast() {
        if (count == 0) return;
        TCell<T>* gone = last;
        if (count == 1) {
            EmptyAfterLastCell(gone);
            return;
        }
        last = gone->prev;
        if (current == gone) current = last;
        Unlink(gone);
    }

    // Deletes the current cell and makes the next one current (the new last cell when current was
    // the last).
    void RemoveCurrent() {
        if (count == 0 || current == nullptr) return;
        if (current == last) {
            RemoveLast();
        } else if (current == first) {
            RemoveFirst();
        } else {
            TCell<T>* gone = current;
            current = gone->next;
            Unlink(gone);
        }
    }

    // Deletes one cell holding the value: the current cell, else the last, else the first, else the
    // first match from the front. False when no cell holds it.
    bool Remove(T value) {
        if (count == 0) return false;
        if (current != nullptr && current->value == value) {
            RemoveCurrent();
            return true;
        }
        if (last->value == value) {
            RemoveLast();
            return true;
        }
        if (first->value == value) {
            RemoveFirst();
            return true;
        }
        TCell<T>* cell = first->next;
        for (int32_t i = 1; i < count - 1; ++i, cell = cell->next) {
            if (cell->value == value) {
                Unlink(cell);
                return true;
            }
        }
        return false;
    }

    // Value at the index (from 0), or a zero value (null) outside 0 .. count - 1. A call on the
    // index of the previous call, or on one of its neighbours, costs one step.
    T GetAt(int32_t index) {
        TCell<T>* cell = Reach(index);
        return cell != nullptr ? cell->value : T{};
    }

    // Makes the cell at the index current; false, changing nothing, outside 0 .. count - 1.
    bool GoTo(int32_t index) {
        TCell<T>* cell = Reach(index);
        if (cell == nullptr) return false;
        current = cell;
        return true;
    }

    void First() { current = first; }
    void Next() {
        if (current != nullptr) current = current->next;
    }
    void Prev() {
        if (current != nullptr) current = current->prev;
    }
    // Values of the current and the last cell; a zero value (null) on an empty list.
    T GetCurrent() const { return current != nullptr ? current->value : T{}; }
    T GetLast() const { return last != nullptr ? last->value : T{}; }

  protected:
    // Deletes every cell (never a value) and leaves the list empty.
    void Clear() {
        TCell<T>* cell = first;
        for (int32_t i = 0; i < count; ++i) {
            TCell<T>* next = cell->next;
            delete cell;
            cell = next;
        }
        first = last = current = cursor = nullptr;
        cursorIndex = 0;
        count = 0;
    }

  private:
    void LinkOnly(TCell<T>* cell) { first = last = current = cell; }

    // Links cell into the ring right after `after`.
    static void LinkAfter(TCell<T>* after, TCell<T>* cell) {
        cell->prev = after;
        cell->next = after->next;
        after->next->prev = cell;
        after->next = cell;
    }

    // Takes a cell that is neither the only one nor `first`/`last` any more out of the ring.
    void Unlink(TCell<T>* cell) {
        cell->prev->next = cell->next;
        cell->next->prev = cell->prev;
        delete cell;
        --count;
        cursor = nullptr;
    }

    void EmptyAfterLastCell(TCell<T>* cell) {
        delete cell;
        first = last = current = cursor = nullptr;
        cursorIndex = 0;
        count = 0;
    }

    TCell<T>* Reach(int32_t index) {
        if (index < 0 || index >= count) return nullptr;
        if (cursor != nullptr) {
            const int32_t delta = index - cursorIndex;
            if (delta == 1) {
                cursor = cursor->next;
                cursorIndex = index;
                return cursor;
            }
            if (delta == -1) {
                cursor = cursor->prev;
                cursorIndex = index;
                return cursor;
            }
            if (delta == 0) return cursor;
        }
        TCell<T>* cell = first;
        for (int32_t i = 0; i < index; ++i) cell = cell->next;
        cursor = cell;
        cursorIndex = index;
        return cell;
    }

    TCell<T>* last = nullptr;
    TCell<T>* first = nullptr;
    TCell<T>* current = nullptr;
    TCell<T>* cursor = nullptr;  // cell of the last GetAt / GoTo, null when not valid
    int32_t cursorIndex = 0;
    int32_t count = 0;
};

// A list of object pointers with hooks. Each hook is called only when it is set.
template <typename T>
class TListeObj : public TLinkedList<T*> {
  public:
    using ReleaseFunction = void (*)(T* object, TListeObj<T>* list);

    TListeObj() = default;
    ~TListeObj() {
        while (this->GetCount() > 0) DeleteFirst();
    }

    T* Add(T* object) {
        if (OnBeforeAdd) OnBeforeAdd(object);
        TLinkedList<T*>::Add(object);
        if (OnAfterAdd) OnAfterAdd(object);
        return object;
    }

    T* Insert(T* object) {
        if (OnBeforeAdd) OnBeforeAdd(object);
        TLinkedList<T*>::Insert(object);
        if (OnAfterAdd) OnAfterAdd(object);
        return object;
    }

    // Hands the first object to the delete handler and the release function, then removes its cell
    // and tells the change handler.
    void DeleteFirst() {
        if (this->GetCount() == 0) return;
        T* object = this->GetAt(0);
        if (OnDelete) OnDelete(object);
        if (Release != nullptr) Release(object, this);
        this->RemoveFirst();
        if (OnChange) OnChange();
    }

    T* GetAt(int32_t index) { return TLinkedList<T*>::GetAt(index); }

    std::function<void(T*)> OnDelete;
    std::function<void()> OnChange;
    std::function<void(T*)> OnBeforeAdd;
    std::function<void(T*)> OnAfterAdd;
    ReleaseFunction Release = nullptr;
};
