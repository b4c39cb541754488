package main

import (
	"os"
	"path/filepath"
	"strings"
	"testing"
)

// The README is the map of the service: a file or a package it does not name is one the next reader
// has to find by hand, and a name it keeps after the file went sends them looking for nothing.
func TestTheReadmeNamesEveryFileAndPackage(t *testing.T) {
	readme, err := os.ReadFile("README.md")
	if err != nil {
		t.Fatal(err)
	}
	text := string(readme)
	entries, err := os.ReadDir(".")
	if err != nil {
		t.Fatal(err)
	}
	for _, entry := range entries {
		name := entry.Name()
		switch {
		case entry.IsDir() && !strings.HasPrefix(name, "."):
			if !strings.Contains(text, "`"+name+"/") {
				t.Errorf("the README does not name the package folder %s/", name)
			}
		case strings.HasSuffix(name, ".go") || name == "go.mod" || name == "go.sum" || name == "CMakeLists.txt":
			if !strings.Contains(text, "`"+name+"`") {
				t.Errorf("the README does not name %s", name)
			}
		}
	}
	// The packages by job are named file by file as well; the generated and borrowed ones are not.
	var files []string
	for _, folder := range []string{"ownersearch", "jsonfast", "translate", "corerun", "servicetest"} {
		inside, _ := filepath.Glob(folder + "/*.go")
		files = append(files, inside...)
	}
	for _, file := range files {
		if name := filepath.Base(file); !strings.HasSuffix(name, "_test.go") && !strings.Contains(text, "`"+name+"`") {
			t.Errorf("the README does not name %s", file)
		}
	}
	quoted := strings.Split(text, "`")
	for i := 1; i < len(quoted); i += 2 {
		named := quoted[i]
		if !strings.HasSuffix(named, ".go") || strings.Contains(named, " ") {
			continue
		}
		found := false
		for _, pattern := range []string{named, "*/" + named, "*/*/" + named} {
			matches, _ := filepath.Glob(pattern)
			found = found || len(matches) > 0
		}
		if !found {
			t.Errorf("the README names %s, which is not there", named)
		}
	}
}
