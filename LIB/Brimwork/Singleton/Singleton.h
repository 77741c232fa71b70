#ifndef BRIMWORK_SINGLETON_H
#define BRIMWORK_SINGLETON_H

// CSingleton<T>: a process-wide T built on first use and destroyed when the
// last shared pointer from instance() is released; the next instance()
// builds a fresh one. T derives from CSingleton<T> and has a default
// constructor (which must not call T::instance(): the lock is not
// recursive).
//
// At most one T is alive at any time: a T whose last owner let go is
// destroyed outside the lock, and an instance() that comes meanwhile waits
// until that destructor has finished before it builds the next T (an old
// object may remove what its successor made, such as a watchdog FIFO).

#include "Destroyable.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/weak_ptr.hpp>

#include <typeinfo>

template <typename T>
class CSingleton : public CDestroyable, private boost::noncopyable
{
public:
    // The live T, built when there is none. Throws what T's constructor,
    // the allocation or the lock throws; nothing is kept then.
    static boost::shared_ptr<T> instance()
    {
        State& state = GetState();
        boost::unique_lock<boost::mutex> lock(state.Mutex);
        boost::shared_ptr<T> live = state.s_instance.lock();
        if (live)
        {
            return live;
        }
        while (state.bAlive)
        {
            state.Gone.wait(lock);
        }
        T* object = new T();
        // When the control block cannot be allocated, Release deletes the
        // object at once; it is not published, so Release leaves the lock alone.
        live = boost::shared_ptr<T>(object, &CSingleton::Release);
        static_cast<CSingleton*>(object)->m_bPublished = true;
        state.bAlive = true;
        state.s_instance = live;
        return live;
    }

protected:
    CSingleton() : CDestroyable(typeid(T).name()), m_bPublished(false) {}
    ~CSingleton() override {}

private:
    struct State
    {
        boost::mutex Mutex;              // serialises instance()
        boost::condition_variable Gone;  // a destroyed T has finished its destructor
        boost::weak_ptr<T> s_instance;   // observes the current T without owning it
        bool bAlive = false;             // a published T exists (until its destructor has run)
    };

    // Made on the first call (a throwing mutex is not kept; the next call
    // tries again) and never freed, so a T released while the process's
    // static objects are destroyed still finds it.
    static State& GetState()
    {
        static State* state = new State;
        return *state;
    }

    // The deleter of the shared pointers: the destructor, then, under the
    // lock instance() takes, the object is marked gone.
    static void Release(T* Object)
    {
        const bool published = static_cast<CSingleton*>(Object)->m_bPublished;
        delete Object;
        if (published)
        {
            State& state = GetState();
            boost::lock_guard<boost::mutex> hold(state.Mutex);
            state.bAlive = false;
            state.Gone.notify_all();
        }
    }

    bool m_bPublished; // handed out by instance()
};

#endif
