package main

import (
	"net/http"
	"time"
)

// The replies of the command and control ports, a type each: a reply keeps the names and kinds of its
// fields wherever it is written, and the program's reader never meets a key spelled two ways.

// doneReply answers a command or a check: no error on success. Extra says that a failed reload had
// already closed the old core, so the program starts the service again.
type doneReply struct {
	Err   string       `json:"err,omitempty"`
	Extra *closedNotes `json:"extra,omitempty"`
}

type closedNotes struct {
	IsCloseError string `json:"is_close_error"`
}

var oldCoreClosed = &closedNotes{IsCloseError: "true"}

// messageReply answers a request of the control port that was refused or failed.
type messageReply struct {
	Message string `json:"message"`
}

type resultReply[T any] struct {
	Result T `json:"result"`
}

// delayReply answers one latency test: a failed one has no delay and says why.
type delayReply struct {
	Delay   uint16 `json:"delay"`
	Message string `json:"message,omitempty"`
}

// delayEntry is a server's last latency test: the delay of the last success, and the reason of the
// last failure since.
type delayEntry struct {
	Delay uint16     `json:"delay"`
	Err   string     `json:"err"`
	Time  *time.Time `json:"time,omitempty"`
}

type delayHistoryReply struct {
	History map[string]delayEntry `json:"history"`
}

type groupReply struct {
	Type    string       `json:"type"`
	Name    string       `json:"name"`
	All     []string     `json:"all"`
	Now     string       `json:"now"`
	History []delayEntry `json:"history"`
}

type httpReply struct {
	StatusCode int         `json:"status_code"`
	Header     http.Header `json:"header"`
	Body       string      `json:"body"`
}

// outboundQueryReply always names its error field: the program reads an empty one as a match.
type outboundQueryReply struct {
	Rule  string   `json:"rule"`
	Chain []string `json:"chain"`
	Err   string   `json:"err"`
}

type ruleSetStatesReply struct {
	Cached map[string]string `json:"cached"`
	Failed map[string]string `json:"failed"`
}

// idleTotals are the connection figures while no core runs.
type idleTotals struct {
	DownloadTotal int64 `json:"downloadTotal"`
	UploadTotal   int64 `json:"uploadTotal"`
	Memory        int64 `json:"memory"`
}

// dnsQueryReply answers a lookup through the running router: the server the rules end in, how long it
// took and what it found; Err is always named.
type dnsQueryReply struct {
	Tag     string   `json:"tag"`
	Latency int64    `json:"latency"`
	Err     string   `json:"err"`
	Addr    []string `json:"addr"`
}

// serverQueryReply answers a lookup through one server; Err only where it failed.
type serverQueryReply struct {
	Latency int64    `json:"latency"`
	Addr    []string `json:"addr"`
	Err     string   `json:"err,omitempty"`
}
