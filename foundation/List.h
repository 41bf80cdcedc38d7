// List: a growable array of untyped pointers.
//
// The list owns only its array, never the elements. The array starts at 10
// slots and then grows by half its size: most lists are short (request
// information, open XML elements, parked commands) and stay in their first
// array, while a client's answer of tens of thousands of rows is copied a
// few dozen times instead of once per 10 rows. It never shrinks; clear()
// keeps the array.
//
// No locking: one thread at a time, or under the owner's lock.
#pragma once

class ListIterator;

class List {
public:
    // Empty; no array until the first element.
    List();
    // Frees the array, never the elements.
    virtual ~List();

    List(const List&) = delete;
    List& operator=(const List&) = delete;

    // Appends p.
    void add(const void* p);
    // Inserts p before element i; i >= count appends; i < 0 does nothing.
    void insert(int i, const void* p);
    // Removes and returns element i, or null (changing nothing) when i is
    // outside 0..count-1.
    const void* remove(int i);
    int getCount() const { return count_; }
    // Element i; the caller guarantees 0 <= i < count.
    const void* get(int i) const { return array_[i]; }
    // The last element, or null when empty.
    const void* peek() const;
    // Removes and returns the last element, or null when empty.
    const void* pop();
    // Count 0; the capacity stays.
    void clear();
    // Room for at least capacity elements in one array (never shrinks);
    // false when the array cannot grow, the list unchanged.
    bool reserve(int capacity);
    // An iterator at the first element.
    ListIterator iterator() const;

private:
    friend class ListIterator;

    // Makes room for one more element; false when the array cannot grow.
    bool makeRoom();

    int count_;
    int capacity_;
    const void** array_;
};

// Loop form: while (it.hasNext()) { element = it.next(); }
class ListIterator {
public:
    explicit ListIterator(const List* list) : list_(list), index_(0) {}

    // Whether an element is left (against the list's current count).
    bool hasNext() const { return index_ < list_->count_; }
    // The element at the index, then advances; null past the end.
    const void* next();

private:
    const List* list_;
    int index_;
};
