// sqvector: the growable vector of the engine (VM stack, array storage, class
// member lists, call frames, traps, compiler buffers). Memory comes from the
// runtime allocator. Appending to a full vector doubles its capacity (4 when
// empty); growing by resize reallocates to exactly the requested size.
#pragma once

#include <new>
#include <utility>

#include "sqmem.h"

template <typename T> class sqvector {
public:
    sqvector() = default;
    sqvector(const sqvector<T> &other) { copy(other); }
    sqvector &operator=(const sqvector<T> &other) = delete;
    ~sqvector()
    {
        if (_allocated) {
            for (SQUnsignedInteger i = 0; i < _size; i++)
                _vals[i].~T();
            sq_vm_free(_vals, _allocated * sizeof(T));
        }
    }

    void copy(const sqvector<T> &v)
    {
        if (_size) {
            resize(0);
        }
        if (v._size > _allocated) {
            _realloc(v._size);
        }
        for (SQUnsignedInteger i = 0; i < v._size; i++) {
            new (&_vals[i]) T(v._vals[i]);
        }
        _size = v._size;
    }

    // Reserve room for at least newsize elements (never shrinks).
    void reserve(SQUnsignedInteger newsize)
    {
        if (newsize > _allocated)
            _realloc(newsize);
    }

    // The fill value and pushed values may be elements of this vector, so
    // they are copied before the storage moves.
    void resize(SQUnsignedInteger newsize, const T &fillref = T())
    {
        T fill(fillref);
        if (newsize > _allocated)
            _realloc(newsize);
        if (newsize > _size) {
            while (_size < newsize) {
                new (&_vals[_size]) T(fill);
                _size++;
            }
        } else {
            for (SQUnsignedInteger i = newsize; i < _size; i++) {
                _vals[i].~T();
            }
            _size = newsize;
        }
    }

    // Reallocate the storage to exactly the current size (used by shrinking).
    void shrinktofit() { _realloc(_size); }

    T &top() const { return _vals[_size - 1]; }
    SQUnsignedInteger size() const { return _size; }
    bool empty() const { return _size == 0; }

    T &push_back(const T &val = T())
    {
        if (_allocated <= _size) {
            T copy(val);
            _realloc(_size ? _size * 2 : 4);
            return *(new (&_vals[_size++]) T(std::move(copy)));
        }
        return *(new (&_vals[_size++]) T(val));
    }

    void pop_back()
    {
        _size--;
        _vals[_size].~T();
    }

    void insert(SQUnsignedInteger idx, const T &valref)
    {
        T val(valref);
        resize(_size + 1);
        for (SQUnsignedInteger i = _size - 1; i > idx; i--) {
            _vals[i] = _vals[i - 1];
        }
        _vals[idx] = val;
    }

    void remove(SQUnsignedInteger idx)
    {
        _vals[idx].~T();
        if (idx < (_size - 1)) {
            // Elements are relocatable: move the tail down bytewise and
            // leave the last slot as raw memory.
            for (SQUnsignedInteger i = idx; i < _size - 1; i++) {
                new (&_vals[i]) T(std::move(_vals[i + 1]));
                _vals[i + 1].~T();
            }
        }
        _size--;
    }

    SQUnsignedInteger capacity() const { return _allocated; }
    T &back() const { return _vals[_size - 1]; }
    T &operator[](SQUnsignedInteger pos) const { return _vals[pos]; }

    T *_vals = nullptr;

private:
    void _realloc(SQUnsignedInteger newsize)
    {
        if (newsize == 0)
            newsize = 4;
        T *fresh = static_cast<T *>(sq_vm_malloc(newsize * sizeof(T)));
        SQUnsignedInteger keep = _size < newsize ? _size : newsize;
        for (SQUnsignedInteger i = 0; i < keep; i++)
            new (&fresh[i]) T(std::move(_vals[i]));
        for (SQUnsignedInteger i = 0; i < _size; i++)
            _vals[i].~T();
        if (_vals)
            sq_vm_free(_vals, _allocated * sizeof(T));
        _vals = fresh;
        _allocated = newsize;
        if (_size > newsize)
            _size = newsize;
    }

    SQUnsignedInteger _size = 0;
    SQUnsignedInteger _allocated = 0;
};
