package jsonfast

import (
	"bytes"
	"encoding/json"
	"reflect"
	"testing"
)

// The fast reader and writer of configurations against the standard ones: whatever the fast reader
// takes it reads as the standard decoder does, and the writer writes the same bytes.
func FuzzPlainJSONAsTheStandardLibraryReadsAndWritesIt(f *testing.F) {
	for _, seed := range []string{
		`{"outbounds":[{"type":"vless","tag":"HK 01","server_port":443,"tls":{"enabled":true}}]}`,
		`{"a":1e3,"b":-0.5E-2,"c":0,"d":[],"e":{},"f":null,"g":[true,false]}`,
		`{"t":"line\nbreak \"quoted\" \\ \/ \u00e9\u4e2d\ud83d\ude00 <b>&amp;</b> \u2028"}`,
		`{"dup":1,"dup":2}`,
		`{"lone":"\ud800"}`, `{"bad":"` + "\xff" + `"}`, `{"ctl":"` + "\x01" + `"}`,
		`{"n":01}`, `{"n":1.}`, `{"n":-}`, `[1,2,]`, `{"a":1} trailing`, `{"a" 1}`, ` {"a":1} `,
		`"text"`, `12`, `nul`,
	} {
		f.Add([]byte(seed))
	}
	f.Fuzz(func(t *testing.T, content []byte) {
		decoder := json.NewDecoder(bytes.NewReader(content))
		decoder.UseNumber()
		var want any
		standardErr := decoder.Decode(&want)
		fast, err := Decode(content)
		if err == nil {
			if standardErr != nil {
				t.Fatalf("the fast reader takes %q, the standard one refuses it: %v", content, standardErr)
			}
			if !reflect.DeepEqual(fast, want) {
				t.Fatalf("read %q as %#v, the standard reader as %#v", content, fast, want)
			}
		}
		if standardErr != nil {
			return
		}
		written, err := Encode(nil, want)
		standard, standardErr := json.Marshal(want)
		if (err == nil) != (standardErr == nil) || !bytes.Equal(written, standard) {
			t.Fatalf("wrote %#v as %q (%v), the standard writer as %q (%v)", want, written, err, standard, standardErr)
		}
	})
}
