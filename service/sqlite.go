package main

/*
#cgo LDFLAGS: -lsqlite3
#include <sqlite3.h>
#include <stdlib.h>

static int bind_text(sqlite3_stmt* s, int i, const char* v, int n) {
	return sqlite3_bind_text(s, i, v, n, SQLITE_TRANSIENT);
}
*/
import "C"

import (
	"errors"
	"fmt"
	"unsafe"
)

// sqliteDB is the little of the system's SQLite that the statistics recorder needs: one connection,
// statements with bound values, transactions. Only the recorder's goroutine uses it.
type sqliteDB struct {
	db *C.sqlite3
}

type sqliteStmt struct {
	db   *sqliteDB
	stmt *C.sqlite3_stmt
}

func openSQLite(path string) (*sqliteDB, error) {
	cpath := C.CString(path)
	defer C.free(unsafe.Pointer(cpath))
	var db *C.sqlite3
	rc := C.sqlite3_open_v2(cpath, &db, C.SQLITE_OPEN_READWRITE|C.SQLITE_OPEN_CREATE|C.SQLITE_OPEN_NOMUTEX, nil)
	if rc != C.SQLITE_OK {
		message := "cannot open the statistics database"
		if db != nil {
			message = C.GoString(C.sqlite3_errmsg(db))
			C.sqlite3_close_v2(db)
		}
		return nil, errors.New(message)
	}
	// The program reads and deletes beside the core: wait for its locks.
	C.sqlite3_busy_timeout(db, 30000)
	return &sqliteDB{db: db}, nil
}

func (d *sqliteDB) err() error {
	return errors.New(C.GoString(C.sqlite3_errmsg(d.db)))
}

func (d *sqliteDB) exec(statement string) error {
	cs := C.CString(statement)
	defer C.free(unsafe.Pointer(cs))
	if C.sqlite3_exec(d.db, cs, nil, nil, nil) != C.SQLITE_OK {
		return fmt.Errorf("%s: %w", statement, d.err())
	}
	return nil
}

func (d *sqliteDB) prepare(statement string) (*sqliteStmt, error) {
	cs := C.CString(statement)
	defer C.free(unsafe.Pointer(cs))
	var stmt *C.sqlite3_stmt
	if C.sqlite3_prepare_v2(d.db, cs, -1, &stmt, nil) != C.SQLITE_OK {
		return nil, d.err()
	}
	return &sqliteStmt{db: d, stmt: stmt}, nil
}

func (d *sqliteDB) close() {
	if d.db != nil {
		C.sqlite3_close_v2(d.db)
		d.db = nil
	}
}

// run binds the values in order (nil as NULL) and steps the statement once.
func (s *sqliteStmt) run(values ...any) error {
	C.sqlite3_reset(s.stmt)
	C.sqlite3_clear_bindings(s.stmt)
	for i, v := range values {
		index := C.int(i + 1)
		var rc C.int
		switch v := v.(type) {
		case nil:
			rc = C.sqlite3_bind_null(s.stmt, index)
		case string:
			cs := C.CString(v)
			rc = C.bind_text(s.stmt, index, cs, C.int(len(v)))
			C.free(unsafe.Pointer(cs))
		case int64:
			rc = C.sqlite3_bind_int64(s.stmt, index, C.sqlite3_int64(v))
		case int:
			rc = C.sqlite3_bind_int64(s.stmt, index, C.sqlite3_int64(v))
		case uint16:
			rc = C.sqlite3_bind_int64(s.stmt, index, C.sqlite3_int64(v))
		default:
			return fmt.Errorf("value of kind %T", v)
		}
		if rc != C.SQLITE_OK {
			return s.db.err()
		}
	}
	if rc := C.sqlite3_step(s.stmt); rc != C.SQLITE_DONE && rc != C.SQLITE_ROW {
		return s.db.err()
	}
	return nil
}

func (s *sqliteStmt) close() {
	C.sqlite3_finalize(s.stmt)
}
